// Shows the settings window, starts a sign-in that never ends, then closes the
// window and lets the application end as it would for a user. It prints
// "closing" just before the window closes.
#include "fake_engine.hpp"
#include "settings/account_calls.hpp"
#include "settings/settings_controller.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <cstdio>
#include <thread>

// Quits the application while a sign-in is still blocked, so the exit path with an unfinished
// account call can be watched from outside. The account calls are replaced before any QML is
// created, then two chained timers drive the run: the first finds the panel's controller and
// starts the sign-in, the second prints the marker and closes the window. Exit code 3 means the
// QML did not load and 4 means no controller was found.
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)

namespace {

// Searches the visual tree depth first, so items created by a Loader are reached through
// childItems().
QQuickItem* findNamed(QQuickItem* item, const QString& name) {
    if (item == nullptr) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findNamed(child, name)) return found;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Graphics API and style must both be chosen before the first window or QML item exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    kestrova::ve_ffi::fake::reset();

    // The browser never calls back.
    kestrova::settings::ScopedAccountCalls calls({
        [] () -> ve_core::expected<kestrova::ve_ffi::FfiAuthStatus, kestrova::ve_ffi::CallError> {
            // Never returns, so this call is still running when the application ends.
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        [] {},
        [] { return ve_core::expected<kestrova::ve_ffi::FfiCredits, kestrova::ve_ffi::CallError>(); },
    });

    QQmlEngine engine;
    kestrova::shell::uikit::addImportPath(engine);
    QQuickWindow window;
    window.resize(1000, 700);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kestrova.Settings\nItem { width: 1000; height: 700; Loader { anchors.fill: parent; sourceComponent: SettingsModal {} } }\n",
                      QUrl(QStringLiteral("qrc:/quit-probe.qml")));
    QObject* root = component.create();
    auto* item = qobject_cast<QQuickItem*>(root);
    if (item == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 3;
    }
    item->setParentItem(window.contentItem());
    window.show();

    QTimer::singleShot(300, &app, [&] {
        QQuickItem* panel = findNamed(window.contentItem(), QStringLiteral("settingsPanel"));
        auto* controller = panel ? panel->property("controller").value<kestrova::settings::SettingsController*>() : nullptr;
        if (controller == nullptr) {
            std::fprintf(stderr, "no settings window\n");
            QCoreApplication::exit(4);
            return;
        }
        controller->signIn();
        // The delay lets the sign-in get under way before the window goes.
        QTimer::singleShot(200, &app, [&] {
            std::printf("closing\n");
            // Piped output is buffered, so without the flush a reader might not see the marker
            // until exit.
            std::fflush(stdout);
            // Qt quits by default when the last window closes, which ends app.exec().
            window.close();
        });
    });
    return app.exec();
}
