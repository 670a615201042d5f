#pragma once
// One GUI application for a benchmark process, on the offscreen platform with the
// software scene graph, every user folder in a fresh temporary one.
#include "kestrova/ve_ffi/interface_check.hpp"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>
#include <filesystem>
#include <string>

inline QGuiApplication& benchApp(const char* name) {
    static QGuiApplication* instance = [name] {
        static std::string home = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
        if (::mkdtemp(home.data()) == nullptr) std::abort();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        static int argc = 1;
        static std::string program = name;
        static char* argv[] = {program.data(), nullptr};
        auto* a = new QGuiApplication(argc, argv);
        kestrova::ve_ffi::ensure_interface();
        return a;
    }();
    return *instance;
}
