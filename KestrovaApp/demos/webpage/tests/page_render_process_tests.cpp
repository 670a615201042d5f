/*
 * Kills a page's render process and checks what the page reports: the open script or load fails
 * once, later calls fail as well, and the next load works again. The tests first bring the page
 * into a known state, then kill the process by its id, wait for the failure and load a new
 * document into the same page object. Colours are read from snapshots to tell that a document is
 * really shown.
 */
#include "demos/webpage/offscreen_web_page.hpp"
#include "support/page_harness.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

const QString processEnded = QStringLiteral("The page's render process ended");

// Kills the page's render process the way a crash would end it.
bool crashRenderer(OffscreenWebPage& page) {
    // The id is 0 while no process runs, and kill with 0 would signal the test's own process
    // group, so a positive id is awaited first.
    if (!testing::waitUntil([&] { return page.renderProcessId() > 0; }, 120s)) return false;
    // SIGKILL cannot be caught or delayed by the process, so it works even while a script loops.
    return ::kill(static_cast<pid_t>(page.renderProcessId()), SIGKILL) == 0;
}

bool showsColour(OffscreenWebPage& page, QRgb colour) {
    return testing::waitUntil(
        [&] {
            // A failed snapshot counts as "not yet" and not as an error, because the new picture
            // may take a few frames to appear.
            auto shot = page.snapshot();
            return shot.has_value() && shot.value().pixel(10, 10) == colour;
        },
        20s);
}

WebPageOptions patientScripts() {
    WebPageOptions o = testing::patientOptions();
    // Far beyond the test's own wait: an answer in time can only come from the crash.
    o.scriptTimeout = 120s;
    o.loadTimeout = 120s;
    return o;
}

TEST(PageRenderProcess, ACrashFailsThePendingScriptAndLaterCallsThenTheNextLoadWorks) {
    QTemporaryDir folder;
    OffscreenWebPage page(patientScripts());
    ASSERT_TRUE(testing::loadDocument(page, testing::solidPage("#00FF00"), folder.path()).has_value());
    ASSERT_TRUE(showsColour(page, qRgb(0, 255, 0)));

    int answers = 0;
    std::optional<WebPageResult<QVariant>> pending;
    // The endless loop keeps this script unanswered, so it is still open when the process is
    // killed.
    page.runScript(QStringLiteral("for (;;) {}"), [&](WebPageResult<QVariant> r) {
        ++answers;
        pending = std::move(r);
    });
    // Lets the script reach the render process and start looping before the kill.
    testing::pump(200ms);
    ASSERT_TRUE(crashRenderer(page));
    ASSERT_TRUE(testing::waitUntil([&] { return pending.has_value(); }, 120s));
    ASSERT_FALSE(pending->has_value());
    EXPECT_EQ(pending->error().kind, WebPageErrorKind::loadFailed);
    EXPECT_EQ(pending->error().text(), processEnded);

    // Nothing renders the page now: no stale picture, no script left waiting.
    EXPECT_EQ(page.renderProcessId(), 0);
    auto shot = page.snapshot();
    ASSERT_FALSE(shot.has_value());
    // The kind depends on the call: a snapshot reports its own failure, while a script carries the
    // text about the ended process.
    EXPECT_EQ(shot.error().kind, WebPageErrorKind::snapshotFailed);
    auto script = testing::runScript(page, QStringLiteral("1 + 1"));
    ASSERT_FALSE(script.has_value());
    EXPECT_EQ(script.error().text(), processEnded);

    // The next load brings a new render process.
    ASSERT_TRUE(testing::loadDocument(page, testing::solidPage("#0000FF"), folder.path()).has_value());
    EXPECT_TRUE(showsColour(page, qRgb(0, 0, 255)));
    auto sum = testing::runScript(page, QStringLiteral("1 + 1"));
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum.value().toInt(), 2);
    // Counted only after the recovery, so a second answer set off by the new process would show
    // too.
    testing::pump(300ms);
    EXPECT_EQ(answers, 1);

    // Other pages are not touched by one page's crash.
    OffscreenWebPage next(testing::patientOptions());
    ASSERT_TRUE(testing::loadDocument(next, testing::solidPage("#00FF00"), folder.path()).has_value());
    EXPECT_TRUE(showsColour(next, qRgb(0, 255, 0)));
}

TEST(PageRenderProcess, ACrashDuringALoadFailsTheLoadOnce) {
    QTemporaryDir folder;
    OffscreenWebPage page(patientScripts());
    int results = 0;
    std::optional<WebPageResult<void>> result;
    // The page never finishes loading: its script does not return.
    page.loadDocument("<!doctype html><html><head><script>for (;;) {}</script></head><body></body></html>",
                      folder.path(), [&](WebPageResult<void> r) {
                          ++results;
                          result = std::move(r);
                      });
    testing::pump(300ms);
    // Proves that the load was still open, so the failure below comes from the kill and not from
    // something earlier.
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(crashRenderer(page));
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }, 120s));
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, WebPageErrorKind::loadFailed);
    EXPECT_EQ(result->error().text(), processEnded);
    // The crash and the engine's own end of the load could each report a failure; this wait would
    // turn such a double report into a count of 2.
    testing::pump(500ms);
    EXPECT_EQ(results, 1);

    // A load that failed this way does not use up the page object: it loads and renders again.
    ASSERT_TRUE(testing::loadDocument(page, testing::solidPage("#00FF00"), folder.path()).has_value());
    EXPECT_TRUE(showsColour(page, qRgb(0, 255, 0)));
}

}  // namespace
}  // namespace kestrova::demos
