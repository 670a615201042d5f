#include "sound_server.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Frames are Qt images and captions need fonts: a GUI application on the offscreen
// platform, with no sound device unless a test asks for one. A private sound server,
// when asked for, starts first: Qt Multimedia finds its server once per process.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KESTROVA_AUDIO_OUTPUT")) qputenv("KESTROVA_AUDIO_OUTPUT", "none");
    kestrova::render::testing::startSharedSoundServer();
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    kestrova::render::testing::stopSharedSoundServer();
    return status;
}
