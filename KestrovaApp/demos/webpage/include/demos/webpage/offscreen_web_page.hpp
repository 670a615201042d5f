#pragma once
// One page of HTML rendered off screen at an exact pixel size: its own animations run
// on the wall clock, it can be scripted and captured, it is kept on its document and
// from reaching anything its request policy does not allow. It lives on the main
// thread; results come back there through callbacks, never after it is destroyed.
#include "demos/webpage/web_page_error.hpp"
#include "demos/webpage/web_page_options.hpp"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QTimer;
class QWebEngineProfile;
class QWebEngineView;

namespace kestrova::demos {

class GuardedWebPage;
class PageLoadWaiter;
class RequestInterceptor;

class OffscreenWebPage : public QObject {
    Q_OBJECT
public:
    using LoadCallback = std::function<void(WebPageResult<void>)>;
    using ScriptCallback = std::function<void(WebPageResult<QVariant>)>;

    // Without a QApplication the page cannot render, and every call answers `unavailable`.
    explicit OffscreenWebPage(WebPageOptions options, QObject* parent = nullptr);
    ~OffscreenWebPage() override;

    OffscreenWebPage(const OffscreenWebPage&) = delete;
    OffscreenWebPage& operator=(const OffscreenWebPage&) = delete;

    bool available() const { return page_ != nullptr; }
    const WebPageOptions& options() const { return options_; }

    // Loads `html` (UTF-8) from a new private file in `folder` (an existing folder the
    // user owns), which also becomes the only place local requests may reach. The
    // file is removed when the page is destroyed.
    void loadDocument(const QByteArray& html, const QString& folder, LoadCallback done);
    void loadUrl(const QUrl& url, LoadCallback done);
    // Loads an empty document so the render process is running before the first real
    // load (starting one costs most of a short page's load time). `done` answers once
    // it is; start no other load before that (its end could answer the other load).
    void warmUp(LoadCallback done);

    // Runs `js` apart from the page's own scripts and answers its value: text, number,
    // boolean or null (a null variant). A throw or no answer in time is scriptFailed.
    void runScript(const QString& js, ScriptCallback done);

    // The page as shown now: exactly options().size pixels, opaque, premultiplied ARGB.
    WebPageResult<QImage> snapshot();

    // The address the main frame shows.
    QUrl url() const;

    // The process that renders the page, 0 while none runs. After it ends, scripts and
    // snapshots fail until the next load starts a new one.
    qint64 renderProcessId() const;

private:
    struct PendingScript {
        ScriptCallback done;
        QTimer* timer = nullptr;
        QVariant value;  // the script's answer, until its start is confirmed
    };

    void startLoad(const QUrl& url, LoadCallback done);
    void finishScript(quint64 id, WebPageResult<QVariant> result);
    void failEverythingPending(const WebPageError& error);
    bool mayNavigate(const QUrl& url, bool mainFrame);

    WebPageOptions options_;
    RequestInterceptor* interceptor_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
    GuardedWebPage* page_ = nullptr;
    PageLoadWaiter* waiter_ = nullptr;
    QUrl documentUrl_;
    QStringList documentFiles_;
    QHash<quint64, PendingScript> scripts_;
    quint64 nextScript_ = 1;
    bool renderProcessGone_ = false;
};

}  // namespace kestrova::demos
