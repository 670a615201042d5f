#include <QGuiApplication>

#include <gtest/gtest.h>

// Results come back to the main thread as queued calls: they need an application
// object (a GUI one, for the pictures of the views).
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
