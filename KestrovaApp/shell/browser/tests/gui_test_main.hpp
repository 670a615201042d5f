#pragma once
// The body of a drawing test program's main: every user folder points into a fresh
// temporary folder, so nothing of the person running the tests is read or written, and
// the offscreen platform with the software scene graph makes every machine draw the
// same pixels. `before_tests` runs once the application exists.
#include <QGuiApplication>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace kestrova::testing {

// With widgets linked, the test library's mouse helpers take the application for a
// QApplication: it must be one.
#ifdef QT_WIDGETS_LIB
using GuiTestApplication = QApplication;
#else
using GuiTestApplication = QGuiApplication;
#endif

inline int run_gui_tests(int argc, char** argv, const std::string& folder_prefix,
                         const std::function<void()>& before_tests = {}) {
    std::string home = (std::filesystem::temp_directory_path() / (folder_prefix + "-XXXXXX")).string();
    if (::mkdtemp(home.data()) == nullptr) return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    // ctest asks for the offscreen platform; a person may run a program under an X server to compare.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    GuiTestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (before_tests) before_tests();
    const int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}

}  // namespace kestrova::testing
