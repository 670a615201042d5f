// The main() of the test programs that record web pages: one program per module, so
// the web engine's helper process starts once.
#include "demos/webpage/web_engine_startup.hpp"

#include <QApplication>

#include <gtest/gtest.h>

// Under the address sanitizer: the web engine's own library (not instrumented) frees
// some of its objects through a base type of another size; its process-wide state is
// never freed. Our own code is still checked for every other fault.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore.so\n"; }

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kestrova::demos::prepareWebEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
