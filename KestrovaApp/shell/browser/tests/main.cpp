// The browser's tests draw, so they need a GUI application. Every user folder points
// into a fresh temporary folder, so nothing of the person running them is read.
#include "kestrova/ve_ffi/interface_check.hpp"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaBrowserPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUpdatePlugin)

int main(int argc, char** argv) {
    std::string home = (std::filesystem::temp_directory_path() / "kestrova-browser-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kestrova::ve_ffi::ensure_interface();
    int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}
