#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Frames are Qt images and captions need fonts: a GUI application on the offscreen
// platform, with no sound device unless a test asks for one.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KESTROVA_AUDIO_OUTPUT")) qputenv("KESTROVA_AUDIO_OUTPUT", "none");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
