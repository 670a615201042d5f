/*
 * Checks the settings the engine starts with, the size and colour of snapshots, and that a page
 * nobody sees keeps animating. The startup test only inspects the log records and environment
 * variables that the start of the program left behind. The others load a prepared document and
 * take snapshots until an expected colour arrives, because the end of a load does not mean that
 * its picture is ready.
 */
#include "demos/webpage/offscreen_web_page.hpp"
#include "support/grey_ramp_page.hpp"
#include "support/page_harness.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;
using testing::loadDocument;

TEST(PageStartup, RootDisablesTheSandboxWithOneWarningOthersKeepIt) {
    int warnings = 0;
    for (const auto& r : testing::startupRecords) {
        // Origin, level and text all have to match, so unrelated startup warnings do not disturb
        // the count.
        if (r.target == "kestrova::demos::webpage" && r.level == spdlog::level::warn &&
            r.message == "running as root: web page sandbox disabled") {
            ++warnings;
        }
    }
    // Chromium refuses to run as root with its sandbox on, so the expectation depends on the
    // effective user.
    if (::geteuid() == 0) {
        EXPECT_EQ(warnings, 1);
        EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    } else {
        EXPECT_EQ(warnings, 0);
        EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    }
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Chromium slows down timers and rendering of pages it takes for hidden; these switches turn
    // that off, and offscreen pages depend on it.
    EXPECT_TRUE(flags.contains("--disable-background-timer-throttling"));
    EXPECT_TRUE(flags.contains("--disable-renderer-backgrounding"));
    EXPECT_TRUE(flags.contains("--disable-backgrounding-occluded-windows"));
}

class PageSize : public ::testing::TestWithParam<QSize> {};

TEST_P(PageSize, SnapshotHasExactlyThePageSizeAndItsColour) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WebPageOptions options = testing::patientOptions();
    options.size = GetParam();
    OffscreenWebPage page(options);
    ASSERT_TRUE(page.available());
    auto loaded = loadDocument(page, testing::solidPage("#00FF00"), folder.path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text().toStdString();

    QImage shot;
    // The first frames after load may still be the under-page colour.
    ASSERT_TRUE(testing::waitUntil([&] {
        auto s = page.snapshot();
        if (!s.has_value()) return false;
        // Keeps the picture that met the condition, so the checks below look at that one and not
        // at a later snapshot.
        shot = s.value();
        return shot.pixel(0, 0) == qRgb(0, 255, 0);
    }, 60s));
    EXPECT_EQ(shot.size(), GetParam());
    EXPECT_EQ(shot.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 255, 0));
    // The far corner, (1279, 719) for 1280x720, would differ if the document filled only part of
    // the picture.
    EXPECT_EQ(shot.pixel(shot.width() - 1, shot.height() - 1), qRgb(0, 255, 0));
}

// One width with three heights, so a height fixed somewhere in the code would fail at least two of
// them.
INSTANTIATE_TEST_SUITE_P(Sizes, PageSize, ::testing::Values(QSize(1280, 720), QSize(1280, 800), QSize(1280, 900)));

TEST(PageAnimation, HiddenPageAnimatesOnTheWallClock) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OffscreenWebPage page(testing::patientOptions());
    const QByteArray& html = testing::greyRampPage;
    ASSERT_TRUE(loadDocument(page, html, folder.path()).has_value());

    // Sampled as fast as the machine allows until the two-second ramp ends. A page
    // that stopped animating while hidden would never get there; one that only
    // showed its last frame would jump from black to white. How many frames a
    // second it shows is the benchmark's business.
    std::vector<int> greys;
    ASSERT_TRUE(testing::waitUntil([&] {
        auto shot = page.snapshot();
        if (!shot.has_value()) return false;
        // In a grey the three channels are equal, so green alone gives the level.
        greys.push_back(qGreen(shot.value().pixel(640, 360)));
        return greys.back() == 255;
    }, 120s));
    // Equal neighbours are fine, since two quick samples can catch the same frame; a falling level
    // would mean that an older frame came back.
    for (size_t i = 1; i < greys.size(); ++i) EXPECT_GE(greys[i], greys[i - 1]) << "sample " << i;
    EXPECT_TRUE(std::any_of(greys.begin(), greys.end(), [](int g) { return g > 0 && g < 255; }))
        << "no level between black and white was shown";
}

}  // namespace
}  // namespace kestrova::demos
