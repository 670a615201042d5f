// One program for every page test: the engine's helper process starts once.
#include "demos/webpage/web_engine_startup.hpp"
#include "support/page_harness.hpp"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace kestrova::demos::testing {
std::vector<ve_core::log::Record> startupRecords;
}

// Under the address sanitizer: the web engine's own library (not instrumented)
// frees some of its objects through a base type of another size, which the
// sanitizer's global operator delete would report and abort on. Our own code is
// still checked for every other fault.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
// The engine keeps its process-wide state (profiles' adapters, its threads' data)
// until the process ends and never frees it; what our code allocates is still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore.so\n"; }

namespace {

// Run by the scaled-screen test in a copy of this program: snapshots a green page.
int scaledSnapshot() {
    using namespace kestrova::demos;
    namespace pages = kestrova::demos::testing;
    QTemporaryDir folder;
    OffscreenWebPage page(pages::patientOptions());
    if (!pages::loadDocument(page, pages::solidPage("#00FF00"), folder.path()).has_value()) return 2;
    QImage shot;
    const bool green = pages::waitUntil([&] {
        auto s = page.snapshot();
        if (!s.has_value()) return false;
        shot = s.value();
        return shot.pixel(0, 0) == qRgb(0, 255, 0) && shot.pixel(shot.width() - 1, shot.height() - 1) == qRgb(0, 255, 0);
    }, std::chrono::seconds(60));
    std::printf("snapshot %dx%d %s dpr %g\n", shot.width(), shot.height(), green ? "green" : "not green",
                qApp->devicePixelRatio());
    return green && shot.size() == QSize(1280, 720) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Pages render with no display at all, like every other application test; the
    // CTest registration sets the same.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        ve_core::log::Capture capture;
        kestrova::demos::prepareWebEngine();
        kestrova::demos::testing::startupRecords = capture.records();
    }
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("KESTROVA_SCALED_SNAPSHOT_CHILD")) return scaledSnapshot();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
