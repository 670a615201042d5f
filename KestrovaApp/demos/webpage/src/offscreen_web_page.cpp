#include "demos/webpage/offscreen_web_page.hpp"

#include "demos/webpage/page_load_waiter.hpp"
#include "demos/webpage/request_gate.hpp"
#include "guarded_web_page.hpp"
#include "request_interceptor.hpp"
#include "ve_core/log.hpp"

#include <QApplication>
#include <QQuickWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::demos {

namespace {

spdlog::logger& log() { return ve_core::log::logger("kestrova::demos::webpage"); }

// A catch block's completion value becomes the script's value when it throws; this
// text cannot come out of a script by accident.
constexpr char threwMarker[] = "\x01kestrova:script-threw\x01";

WebPageError failed(WebPageErrorKind kind, QString detail = {}) { return WebPageError{kind, std::move(detail)}; }

WebPageError renderProcessEnded() {
    return failed(WebPageErrorKind::loadFailed, QStringLiteral("The page's render process ended"));
}

// Writes `bytes` to a new file only this user can read, with a name nobody can guess.
QString writePrivateFile(const QString& folder, const QByteArray& bytes) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        quint64 r[2];
        QRandomGenerator::system()->fillRange(r);
        const QString path = folder + QStringLiteral("/.") +
                             QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r), sizeof r).toHex()) +
                             QStringLiteral(".html");
        const QByteArray native = QFile::encodeName(path);
        int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        qint64 done = 0;
        bool ok = true;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += n;
        }
        if (::close(fd) != 0) ok = false;
        if (!ok) {
            ::unlink(native.constData());
            return {};
        }
        return path;
    }
    return {};
}

}  // namespace

OffscreenWebPage::OffscreenWebPage(WebPageOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || options_.size.isEmpty()) {
        log().warn("web pages need a widget application and a size");
        return;
    }
    interceptor_ = new RequestInterceptor(options_.requestPolicy);
    // A profile without a storage name is off the record: nothing is kept on disk.
    profile_ = new QWebEngineProfile();
    profile_->setUrlRequestInterceptor(interceptor_);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    page_ = new GuardedWebPage(profile_, [this](const QUrl& url, bool mainFrame) { return mayNavigate(url, mainFrame); });
    QWebEngineSettings* s = page_->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    // Opaque, so every snapshot is opaque without a pass over its pixels.
    QColor under = options_.underPageColor;
    under.setAlpha(255);
    page_->setBackgroundColor(under);

    // Never mapped, yet shown as far as the engine knows, so the page renders.
    view_ = new QWebEngineView();
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setPage(page_);
    view_->setFixedSize(options_.size);
    view_->show();

    waiter_ = new PageLoadWaiter(page_, this);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                renderProcessGone_ = true;
                failEverythingPending(renderProcessEnded());
            });
}

OffscreenWebPage::~OffscreenWebPage() {
    // Nothing is delivered from here on, whatever the engine reports while it closes.
    for (auto& pending : scripts_) delete pending.timer;
    scripts_.clear();
    if (page_ != nullptr) {
        waiter_->drop();
        delete waiter_;
        disconnect(page_, nullptr, this, nullptr);
        // This order: a profile deleted before its page makes the engine warn.
        delete page_;
        delete view_;
        delete profile_;
        delete interceptor_;
    }
    for (const QString& file : documentFiles_) QFile::remove(file);
}

void OffscreenWebPage::loadDocument(const QByteArray& html, const QString& folder, LoadCallback done) {
    const auto answer = [this, &done](WebPageError error) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done), error] { done(ve_core::unexpected(error)); }, Qt::QueuedConnection);
    };
    if (page_ == nullptr) return answer(failed(WebPageErrorKind::unavailable));
    if (html.size() > options_.maxDocumentBytes) return answer(failed(WebPageErrorKind::documentTooLarge));

    const QString canonical = QFileInfo(folder).canonicalFilePath();
    struct stat st {};
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid()) {
        return answer(failed(WebPageErrorKind::loadFailed, QStringLiteral("The page folder cannot be used")));
    }
    const QString path = writePrivateFile(canonical, html);
    if (path.isEmpty()) {
        return answer(failed(WebPageErrorKind::loadFailed, QStringLiteral("The page document could not be written")));
    }
    documentFiles_ << path;
    interceptor_->setFolder(canonical);
    startLoad(QUrl::fromLocalFile(path), std::move(done));
}

void OffscreenWebPage::loadUrl(const QUrl& url, LoadCallback done) {
    auto answer = [this, &done](WebPageError error) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done), error] { done(ve_core::unexpected(error)); }, Qt::QueuedConnection);
    };
    if (page_ == nullptr) return answer(failed(WebPageErrorKind::unavailable));
    // Refused here, so the engine never starts a request it would block anyway.
    if (!url.isValid() || !requestAllowed(options_.requestPolicy, url, interceptor_->folder())) {
        return answer(failed(WebPageErrorKind::loadFailed, QStringLiteral("The page address is not allowed")));
    }
    startLoad(url, std::move(done));
}

void OffscreenWebPage::warmUp(LoadCallback done) {
    if (page_ == nullptr) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(ve_core::unexpected(failed(WebPageErrorKind::unavailable))); },
            Qt::QueuedConnection);
        return;
    }
    // Nothing can be fetched by an empty document, so no policy applies to it.
    startLoad(QUrl(QStringLiteral("about:blank")), std::move(done));
}

void OffscreenWebPage::startLoad(const QUrl& url, LoadCallback done) {
    // A load starts a new render process when the last one ended.
    renderProcessGone_ = false;
    documentUrl_ = url;
    waiter_->expect(options_.loadTimeout, std::move(done));
    page_->load(url);
}

bool OffscreenWebPage::mayNavigate(const QUrl& url, bool mainFrame) {
    if (options_.navigationPolicy == NavigationPolicy::free || !mainFrame) return true;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file")) {
        return true;
    }
    if (url.adjusted(QUrl::RemoveFragment) == documentUrl_.adjusted(QUrl::RemoveFragment)) return true;
    waiter_->noteCancelled(url);
    log().debug("kept the page on its document (a {} navigation)", scheme.toStdString());
    return false;
}

void OffscreenWebPage::runScript(const QString& js, ScriptCallback done) {
    if (page_ == nullptr) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(ve_core::unexpected(failed(WebPageErrorKind::unavailable))); },
            Qt::QueuedConnection);
        return;
    }
    if (renderProcessGone_) {
        // The engine would never answer: nothing runs the page's scripts any more.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(ve_core::unexpected(renderProcessEnded())); }, Qt::QueuedConnection);
        return;
    }
    const quint64 id = nextScript_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
            [this, id] { finishScript(id, ve_core::unexpected(failed(WebPageErrorKind::scriptFailed))); });
    scripts_.insert(id, PendingScript{std::move(done), timer, {}});
    timer->start(options_.scriptTimeout);

    // The try statement's completion value is the script's own value. A script that
    // does not even parse answers like null, so a second script, run right after it,
    // tells whether the first one started.
    const QString marker = QString::fromLatin1(threwMarker).replace(QChar(1), QStringLiteral("\\u0001"));
    const QString wrapped = QStringLiteral("globalThis.__kestrovaStarted = %1;\ntry {\n").arg(id) + js +
                            QStringLiteral("\n} catch (e) { \"") + marker + QStringLiteral("\"; }");
    QPointer<OffscreenWebPage> self(this);
    page_->runJavaScript(wrapped, QWebEngineScript::ApplicationWorld, [self, id](const QVariant& value) {
        if (!self) return;
        auto it = self->scripts_.find(id);
        if (it != self->scripts_.end()) it->value = value;
    });
    page_->runJavaScript(QStringLiteral("globalThis.__kestrovaStarted === %1").arg(id),
                         QWebEngineScript::ApplicationWorld, [self, id](const QVariant& started) {
                             if (!self) return;
                             auto it = self->scripts_.find(id);
                             if (it == self->scripts_.end()) return;
                             const QVariant value = it->value;
                             if (!started.toBool() || (value.typeId() == QMetaType::QString &&
                                                       value.toString() == QLatin1String(threwMarker))) {
                                 self->finishScript(id, ve_core::unexpected(failed(WebPageErrorKind::scriptFailed)));
                                 return;
                             }
                             self->finishScript(id, value.isValid() ? value : QVariant::fromValue(nullptr));
                         });
}

void OffscreenWebPage::finishScript(quint64 id, WebPageResult<QVariant> result) {
    auto it = scripts_.find(id);
    if (it == scripts_.end()) return;
    PendingScript pending = std::move(it.value());
    scripts_.erase(it);
    pending.timer->stop();
    pending.timer->deleteLater();
    if (pending.done) pending.done(std::move(result));
}

void OffscreenWebPage::failEverythingPending(const WebPageError& error) {
    waiter_->fail(error);
    const auto ids = scripts_.keys();
    for (quint64 id : ids) finishScript(id, ve_core::unexpected(error));
}

WebPageResult<QImage> OffscreenWebPage::snapshot() {
    if (view_ == nullptr) return ve_core::unexpected(failed(WebPageErrorKind::unavailable));
    // The view still holds the last picture; a recording must not go on with it.
    if (renderProcessGone_) return ve_core::unexpected(failed(WebPageErrorKind::snapshotFailed));
    // The view draws through a quick widget: its framebuffer is the picture itself,
    // already premultiplied; grabbing the whole view paints it once more.
    QImage image;
    if (auto* quick = view_->findChild<QQuickWidget*>(); quick != nullptr && quick->isVisible()) {
        image = quick->grabFramebuffer();
    }
    if (image.isNull()) image = view_->grab().toImage();
    if (image.isNull()) return ve_core::unexpected(failed(WebPageErrorKind::snapshotFailed));
    // Opaque pixels are already premultiplied: relabelling costs no pass over them.
    if (image.format() == QImage::Format_RGB32) image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    if (image.size() != options_.size) {
        // A screen that scales: the page was laid out at `size`, shown larger.
        image = image.scaled(options_.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull()) return ve_core::unexpected(failed(WebPageErrorKind::snapshotFailed));
    return image;
}

QUrl OffscreenWebPage::url() const { return page_ != nullptr ? page_->url() : QUrl(); }

qint64 OffscreenWebPage::renderProcessId() const {
    return page_ != nullptr && !renderProcessGone_ ? page_->renderProcessPid() : 0;
}

}  // namespace kestrova::demos
