/*
 * Runs the tests under a QGuiApplication and lets the media pool finish before it is destroyed.
 */
#include "editor_media/media_pool.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    kestrova::editor_model::waitForMediaPool();
    return rc;
}
