#include <QCoreApplication>

#include <gtest/gtest.h>

// Queued calls and the thread pool need an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
