/*
 * Puts the engine's navigation requests, sub-frames included, to the owner's callback.
 */
#include "guarded_web_page.hpp"

#include "ve_core/log.hpp"

namespace kestrova::demos {

bool GuardedWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // Without a callback every navigation is accepted.
    return !decide_ || decide_(url, isMainFrame);
}

// A null page tells the engine that no window was made, so the request is dropped.
QWebEnginePage* GuardedWebPage::createWindow(WebWindowType) { return nullptr; }

void GuardedWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                              const QString&) {
    ve_core::log::logger("kestrova::demos::webpage").debug("page console (line {}): {}", line, message.toStdString());
}

}  // namespace kestrova::demos
