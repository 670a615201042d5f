/*
 * Turns the load signals of a web page into one callback per wait. expect() stores the callback
 * and starts the timer; a load signal, the timeout, fail() or the readyState polling begun by
 * noteCancelled() then ends the wait through deliver(), while drop() ends it without an answer. A
 * non-empty done_ marks a wait as pending, so a signal or timeout that arrives with it empty is
 * ignored.
 */
#include "demos/webpage/page_load_waiter.hpp"

#include <QWebEngineLoadingInfo>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace kestrova::demos {

PageLoadWaiter::PageLoadWaiter(QWebEnginePage* page, QObject* parent) : QObject(parent), page_(page) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!done_) return;
        deliver(ve_core::unexpected(WebPageError{WebPageErrorKind::timedOut, {}}));
        page_->triggerAction(QWebEnginePage::Stop);
    });
    connect(page_, &QWebEnginePage::loadingChanged, this, &PageLoadWaiter::onLoading);
}

void PageLoadWaiter::expect(std::chrono::milliseconds timeout, Callback done) {
    cancelled_.clear();
    polling_ = false;
    done_ = std::move(done);
    timer_.start(timeout);
}

void PageLoadWaiter::noteCancelled(const QUrl& url) {
    // Stripped here and again in onLoading(), so that a target noted as "a/" still matches a
    // failure reported for "a".
    cancelled_.insert(url.adjusted(QUrl::StripTrailingSlash));
    if (done_ && !polling_) {
        polling_ = true;
        QTimer::singleShot(50, this, &PageLoadWaiter::pollDocument);
    }
}

void PageLoadWaiter::pollDocument() {
    if (!done_) {
        polling_ = false;
        return;
    }
    QPointer<PageLoadWaiter> self(this);
    // The script answers later, by which time the waiter may be gone or the wait over; hence the
    // guarded pointer and the second look at done_.
    page_->runJavaScript(QStringLiteral("document.readyState"), QWebEngineScript::ApplicationWorld,
                         [self](const QVariant& state) {
                             if (!self) return;
                             if (!self->done_) {
                                 self->polling_ = false;
                             } else if (state.toString() == QLatin1String("complete") && !self->page_->isLoading()) {
                                 self->polling_ = false;
                                 self->deliver({});
                             } else {
                                 // Not ready yet, so ask again in 50 ms; the chain stops once
                                 // done_ is empty, at the latest after the timeout.
                                 QTimer::singleShot(50, self.data(), &PageLoadWaiter::pollDocument);
                             }
                         });
}

void PageLoadWaiter::fail(WebPageError error) {
    if (done_) deliver(ve_core::unexpected(std::move(error)));
}

void PageLoadWaiter::drop() {
    timer_.stop();
    done_ = nullptr;
}

void PageLoadWaiter::onLoading(const QWebEngineLoadingInfo& info) {
    if (!done_) return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        deliver({});
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // A navigation the page itself cancelled reports a failed load of its target;
        // the document being loaded is unaffected.
        if (cancelled_.contains(info.url().adjusted(QUrl::StripTrailingSlash))) return;
        deliver(ve_core::unexpected(WebPageError{WebPageErrorKind::loadFailed, info.errorString()}));
        return;
    }
}

void PageLoadWaiter::deliver(WebPageResult<void> result) {
    timer_.stop();
    // The callback is moved out and done_ cleared before the call, so a callback that starts a new
    // wait with expect() does not have it wiped afterwards.
    Callback done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(result));
}

}  // namespace kestrova::demos
