#include <QCoreApplication>

#include <gtest/gtest.h>

// Completions come back to the main thread as queued calls: they need an
// application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
