#pragma once
// Start-up of the application: the process, its one window and the window's root.
#include "shell/app/root_controller.hpp"

#include <QPalette>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QQmlApplicationEngine;
class QQuickWindow;

namespace kestrova::shell {

// The line printed when there is nowhere to show a window: QT_QPA_PLATFORM unset and
// neither DISPLAY nor WAYLAND_DISPLAY set. None when a window can be shown.
std::optional<std::string> missingDisplayMessage(const std::function<std::optional<std::string>(std::string_view)>& env);

// Dark whatever the desktop says; the accent is a light grey.
QPalette darkPalette();

struct ShellOptions {
    // The screen area the first size is fitted to; the window's screen when absent.
    std::optional<QSize> availableSize;
    // Ends the event loop; QCoreApplication::quit when empty.
    std::function<void()> quit;
};

// The application's window with its root view. Made after the QGuiApplication;
// building the first page reads the project list, the first engine call, which
// checks the engine's interface first.
class KestrovaApp {
public:
    explicit KestrovaApp(ShellOptions options = {});
    ~KestrovaApp();
    KestrovaApp(const KestrovaApp&) = delete;
    KestrovaApp& operator=(const KestrovaApp&) = delete;

    QQuickWindow* window() const { return window_; }
    RootController& root() { return *root_; }
    QQmlApplicationEngine& engine() { return *engine_; }

    // Shows the window and asks the desktop to bring it forward.
    void show();

private:
    std::unique_ptr<RootController> root_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
};

// Everything before the application object: the style and the application's names.
void prepareProcess();
// The whole program: the display check, start-up, signals and the event loop. The
// application object is a QApplication, since off-screen web pages are widgets.
int run(int argc, char** argv);

}  // namespace kestrova::shell
