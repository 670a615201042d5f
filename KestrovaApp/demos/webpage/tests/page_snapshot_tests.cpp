#include "demos/webpage/offscreen_web_page.hpp"
#include "support/page_harness.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;
using testing::loadDocument;

TEST(PageStartup, RootDisablesTheSandboxWithOneWarningOthersKeepIt) {
    int warnings = 0;
    for (const auto& r : testing::startupRecords) {
        if (r.target == "kestrova::demos::webpage" && r.level == spdlog::level::warn &&
            r.message == "running as root: web page sandbox disabled") {
            ++warnings;
        }
    }
    if (::geteuid() == 0) {
        EXPECT_EQ(warnings, 1);
        EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    } else {
        EXPECT_EQ(warnings, 0);
        EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    }
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    EXPECT_TRUE(flags.contains("--disable-background-timer-throttling"));
    EXPECT_TRUE(flags.contains("--disable-renderer-backgrounding"));
    EXPECT_TRUE(flags.contains("--disable-backgrounding-occluded-windows"));
}

class PageSize : public ::testing::TestWithParam<QSize> {};

TEST_P(PageSize, SnapshotHasExactlyThePageSizeAndItsColour) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WebPageOptions options;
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
        shot = s.value();
        return shot.pixel(0, 0) == qRgb(0, 255, 0);
    }, 10s));
    EXPECT_EQ(shot.size(), GetParam());
    EXPECT_EQ(shot.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(shot.pixel(shot.width() - 1, shot.height() - 1), qRgb(0, 255, 0));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageSize, ::testing::Values(QSize(1280, 720), QSize(1280, 800), QSize(1280, 900)));

TEST(PageAnimation, HiddenPageAnimatesOnTheWallClock) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OffscreenWebPage page(WebPageOptions{});
    const QByteArray html = R"(<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#000}</style>
<script>
requestAnimationFrame(function first(start) {
  function step(now) {
    const g = Math.min(255, Math.round((now - start) / 2000 * 255));
    document.body.style.background = 'rgb(' + g + ',' + g + ',' + g + ')';
    if (g < 255) requestAnimationFrame(step);
  }
  requestAnimationFrame(step);
});
</script></head><body></body></html>)";
    ASSERT_TRUE(loadDocument(page, html, folder.path()).has_value());

    std::vector<int> greys;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 30; ++i) {
        const qint64 due = i * 1000 / 12;
        while (clock.elapsed() < due) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        auto shot = page.snapshot();
        ASSERT_TRUE(shot.has_value());
        greys.push_back(qGreen(shot.value().pixel(640, 360)));
    }
    std::set<int> firstLevels(greys.begin(), greys.begin() + 24);
    for (size_t i = 1; i < greys.size(); ++i) EXPECT_GE(greys[i], greys[i - 1]) << "sample " << i;
#ifdef __SANITIZE_ADDRESS__
    // An instrumented build renders far too slowly for a new picture every 1/12 s:
    // only check that the hidden page keeps moving to the end of its ramp.
    EXPECT_TRUE(testing::waitUntil([&] {
        auto shot = page.snapshot();
        return shot.has_value() && qGreen(shot.value().pixel(640, 360)) == 255;
    }, 20s));
#else
    EXPECT_GE(firstLevels.size(), 20u);
    EXPECT_EQ(greys[25], 255);
#endif
}

}  // namespace
}  // namespace kestrova::demos
