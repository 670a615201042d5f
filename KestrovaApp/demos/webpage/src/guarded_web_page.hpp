#pragma once
// The engine page of an off-screen page: asks its owner before the main frame goes
// anywhere, opens no windows and passes console messages to the debug log.
#include <QWebEnginePage>

#include <functional>

namespace kestrova::demos {

class GuardedWebPage : public QWebEnginePage {
public:
    using Decide = std::function<bool(const QUrl& url, bool mainFrame)>;

    GuardedWebPage(QWebEngineProfile* profile, Decide decide)
        : QWebEnginePage(profile, nullptr), decide_(std::move(decide)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    Decide decide_;
};

}  // namespace kestrova::demos
