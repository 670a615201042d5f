#pragma once
// Turns the engine's loading signals into one result per requested load: success,
// the engine's failure, or a time-out after which the load is stopped. Signals that
// come after the result (a cancelled navigation reports a failed load) are ignored.
#include "demos/webpage/web_page_error.hpp"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QWebEngineLoadingInfo;
class QWebEnginePage;

namespace kestrova::demos {

class PageLoadWaiter : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(WebPageResult<void>)>;

    explicit PageLoadWaiter(QWebEnginePage* page, QObject* parent = nullptr);

    // Starts waiting for a load the caller is about to ask for; a result still pending
    // from an earlier load is dropped undelivered.
    void expect(std::chrono::milliseconds timeout, Callback done);
    // A main-frame navigation the page cancelled: its failure report is not a result.
    void noteCancelled(const QUrl& url);
    // Delivers `error` to the pending load, if any.
    void fail(WebPageError error);
    // Forgets the pending load without delivering anything.
    void drop();
    bool pending() const { return static_cast<bool>(done_); }

private:
    void onLoading(const QWebEngineLoadingInfo& info);
    // After a cancelled navigation the engine may never report the document's own
    // load, so the document is asked until it says it is complete.
    void pollDocument();
    void deliver(WebPageResult<void> result);

    QWebEnginePage* page_;
    QTimer timer_;
    Callback done_;
    QSet<QUrl> cancelled_;
    bool polling_ = false;
};

}  // namespace kestrova::demos
