/*
 * Takes the program from process start to exit status. run checks for a display, names the
 * application, then builds KestrovaApp, which loads the QML window around a RootController.
 * SIGINT, SIGTERM and the update installer's quit hook all end in RootController::shutdown, so the
 * page's leave-time work runs before the event loop stops. Signals get there through a pipe,
 * because a handler may not call Qt itself.
 */
#include "shell/app/kestrova_app.hpp"

#include "shell/app/window_size.hpp"
#include "shell/browser/poster_pipeline.hpp"
#include "shell/uikit/assets_dir.hpp"
#include "shell/uikit/kit_object.hpp"
#include "shell/update/update_checker.hpp"
#include "shell/update/update_installer.hpp"
#include "ve_core/log.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova::shell {
namespace {

// Written by the signal handler, read by the event loop: the only safe road from a
// handler to Qt.
int signalPipe[2] = {-1, -1};

// write is one of the few calls allowed in a signal handler. Its result can be dropped: it fails
// at once when the pipe is full, and then the bytes already waiting wake the event loop anyway.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(signalPipe[1], &byte, 1);
}

bool installSignalPipe() {
    // O_NONBLOCK keeps the handler from hanging on a full pipe and lets the reading loop in run
    // stop on an empty one. O_CLOEXEC keeps both ends out of programs started from here. On
    // failure no handler is installed and the signals keep their former action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the platform allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

std::optional<std::string> processEnv(std::string_view name) {
    // A string_view need not end in a null character, which getenv requires, hence the copy.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> missingDisplayMessage(const std::function<std::optional<std::string>(std::string_view)>& env) {
    // A variable set to an empty string counts as unset, so DISPLAY="" on its own still gives the
    // message.
    auto set = [&](std::string_view name) {
        auto v = env(name);
        return v.has_value() && !v->empty();
    };
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return std::nullopt;
    return "kestrova: no display found (set DISPLAY or WAYLAND_DISPLAY, or run it under xvfb-run)";
}

QPalette darkPalette() {
    QPalette p;
    const QColor window(30, 30, 30), base(22, 22, 22), text(232, 232, 232), muted(105, 105, 105);
    const QColor accent(217, 217, 217);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(42, 42, 42));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(42, 42, 42));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(42, 42, 42));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, QColor(20, 20, 20));
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Light, QColor(80, 80, 80));
    p.setColor(QPalette::Midlight, QColor(62, 62, 62));
    p.setColor(QPalette::Mid, QColor(52, 52, 52));
    p.setColor(QPalette::Dark, QColor(18, 18, 18));
    p.setColor(QPalette::Shadow, Qt::black);
    // The calls above set a role for every colour group, so these must come after them or the
    // disabled greys would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    return p;
}

void prepareProcess() {
    // Qt Quick Controls takes its style when first loaded, so this must precede any QML.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setApplicationName(QStringLiteral("Kestrova"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrova"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.kestrova.Kestrova"));
}

KestrovaApp::KestrovaApp(ShellOptions options) {
    QGuiApplication::setPalette(darkPalette());
    // A missing or unreadable icon leaves the desktop's default; nothing is reported.
    QImage icon(uikit::assetsDir() + QStringLiteral("/icon/icon-1024.png"));
    if (!icon.isNull()) QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    std::function<void()> quit = options.quit ? options.quit : [] { QCoreApplication::quit(); };
    // Made before the engine, since the QML root receives a pointer to it.
    root_ = std::make_unique<RootController>(std::move(quit));
    engine_ = std::make_unique<QQmlApplicationEngine>();
    uikit::addImportPath(*engine_);
    browser::installPosterProvider(*engine_);

    // QSize() is -1 by -1, which initialWindowSize reads as no limit. Without a screen the window
    // therefore opens at 1600 by 1000.
    QSize available = options.availableSize.value_or(QSize());
    if (!options.availableSize) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) available = screen->availableSize();
    }
    const QSize first = initialWindowSize(available);
    // Initial properties reach only objects created afterwards, so they are set before load.
    engine_->setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(root_.get())},
                                   {QStringLiteral("width"), first.width()},
                                   {QStringLiteral("height"), first.height()}});
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Kestrova/App/qml/Main.qml")));
    // A failed load leaves no root objects, and a root that is no window casts to null. Either way
    // window_ stays null, which run reports.
    if (!engine_->rootObjects().isEmpty()) window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    if (window_ != nullptr) {
        // Some window systems (and the offscreen one) do not hold the minimum size.
        QQuickWindow* w = window_;
        // Setting the width emits widthChanged again, but the value is then the minimum, so the
        // correction stops there.
        QObject::connect(w, &QWindow::widthChanged, w, [w](int width) {
            if (width < w->minimumWidth()) w->setWidth(w->minimumWidth());
        });
        QObject::connect(w, &QWindow::heightChanged, w, [w](int height) {
            if (height < w->minimumHeight()) w->setHeight(w->minimumHeight());
        });
    }
}

KestrovaApp::~KestrovaApp() {
    // The pages go before the controller they call.
    engine_.reset();
    update::UpdateChecker::shared().waitForCheck();
}

void KestrovaApp::show() {
    if (window_ == nullptr) return;
    window_->show();
    window_->requestActivate();
}

// Returns 2 without a display, 1 without a window, otherwise the event loop's status. The display
// check comes first because QApplication aborts the process when it cannot reach a display.
int run(int argc, char** argv) {
    if (auto message = missingDisplayMessage(processEnv)) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 2;
    }
    prepareProcess();
    // A widget application: the demo makers' off-screen pages are widgets.
    QApplication app(argc, argv);
    // Declared after app, so it is destroyed first, while the application object its window needs
    // still exists.
    KestrovaApp shell;
    if (shell.window() == nullptr) {
        std::fprintf(stderr, "kestrova: the window could not be built\n");
        return 1;
    }
    if (installSignalPipe()) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&shell] {
            char buffer[16];
            // Empties the pipe, so several signals waiting together lead to one shutdown call.
            while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            shell.root().shutdown();
        });
    }
    // An installed update quits the way the window's close button does.
    auto& installer = update::UpdateInstaller::shared();
    installer.setQuitHook([&shell] { shell.root().shutdown(); });
    // One line when the first picture is on screen: start-up checks (and people
    // reading the log) learn the window really came up.
    QObject::connect(
        shell.window(), &QQuickWindow::frameSwapped, &app,
        [] { ve_core::log::logger("kestrova::shell::app").info("first window shown"); }, Qt::SingleShotConnection);
    shell.show();
    const int status = app.exec();
    installer.stop();
    // The hook refers to the local shell, while the shared installer outlives this function.
    installer.setQuitHook({});
    return status;
}

}  // namespace kestrova::shell
