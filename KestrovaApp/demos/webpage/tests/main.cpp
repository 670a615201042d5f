// One program for every page test: the engine's helper process starts once.
#include "demos/webpage/web_engine_startup.hpp"
#include "support/page_harness.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrova::demos::testing {
std::vector<ve_core::log::Record> startupRecords;
}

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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
