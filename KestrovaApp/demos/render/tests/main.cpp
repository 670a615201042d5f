// One program for every recording test: the web engine's helper process starts once.
#include "demos/webpage/web_engine_startup.hpp"

#include <QApplication>

#include <gtest/gtest.h>

// The web engine's own library frees some objects through a base of another size and
// keeps process-wide state to the end; our code is still checked for everything else.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore.so\n"; }

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kestrova::demos::prepareWebEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
