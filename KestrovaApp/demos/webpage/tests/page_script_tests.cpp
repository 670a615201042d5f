/*
 * Checks what a script run in a page gives back: values, nulls, failures, and the behaviour at the
 * time limit and at the page's end. The fixture loads a document that has replaced JSON.stringify,
 * so its tests also show that results do not depend on the page's own globals. The limit tests
 * build pages of their own, because they need a shorter limit or destroy the page halfway.
 */
#include "demos/webpage/offscreen_web_page.hpp"
#include "support/page_harness.hpp"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

class PageScript : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can count on a
        // loaded page.
        ASSERT_TRUE(folder.isValid());
        // The page's own script breaks the JSON serialiser its scripts would use.
        const QByteArray html =
            "<!doctype html><html><head><script>JSON.stringify = function () { return 'tampered'; };"
            "</script></head><body>hi</body></html>";
        auto loaded = testing::loadDocument(page, html, folder.path());
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text().toStdString();
    }
    // Members are destroyed in reverse order, so the folder outlives the page.
    QTemporaryDir folder;
    OffscreenWebPage page{testing::patientOptions()};
};

TEST_F(PageScript, ValuesComeBackAsVariants) {
    struct Case {
        const char* script;
        QVariant expected;
    };
    const Case cases[] = {
        {"1 + 1", QVariant(2)},
        {"'a' + 'b'", QVariant(QStringLiteral("ab"))},
        {"1 < 2", QVariant(true)},
        {"0.5", QVariant(0.5)},
        {"var x = 3; x * 2", QVariant(6)},
    };
    for (const auto& c : cases) {
        auto r = testing::runScript(page, QString::fromUtf8(c.script));
        ASSERT_TRUE(r.has_value()) << c.script;
        // Values are compared as number and as text, not by type, since a script number may arrive
        // as an integer or a double. For "ab" both numbers are 0 and the text decides; for 1 < 2
        // they are 1 and "true".
        EXPECT_EQ(r.value().toDouble(), c.expected.toDouble()) << c.script;
        EXPECT_EQ(r.value().toString(), c.expected.toString()) << c.script;
    }
}

TEST_F(PageScript, NullAndUndefinedGiveANullVariant) {
    // A declaration has no value of its own, so the last script yields undefined.
    for (const char* script : {"null", "undefined", "var y = 1;"}) {
        auto r = testing::runScript(page, QString::fromUtf8(script));
        ASSERT_TRUE(r.has_value()) << script;
        EXPECT_TRUE(r.value().isNull()) << script;
    }
}

TEST_F(PageScript, AThrowAnUnknownNameOrASyntaxErrorFails) {
    // The first three parse and then throw; the last two do not parse. "} {" would close and
    // reopen a block if the script were pasted as it stands into a wrapper.
    for (const char* script : {"throw 1", "throw new Error('x')", "undefinedFunction()", "1 +", "} {"}) {
        auto r = testing::runScript(page, QString::fromUtf8(script));
        ASSERT_FALSE(r.has_value()) << script;
        EXPECT_EQ(r.error().kind, WebPageErrorKind::scriptFailed);
        EXPECT_EQ(r.error().text(), "The page script failed");
    }
}

TEST_F(PageScript, PageGlobalsCannotTamperWithScripts) {
    auto own = testing::runScript(page, "JSON.stringify({a: 1})");
    ASSERT_TRUE(own.has_value());
    // Run among the page's own globals, this call would have returned "tampered".
    EXPECT_EQ(own.value().toString(), "{\"a\":1}");
    // The DOM is shared: scripts read what the page shows.
    auto text = testing::runScript(page, "document.body.textContent");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text.value().toString(), "hi");
}

TEST(PageScriptLimits, APageThatNeverYieldsFailsInTimeAndCanBeDestroyed) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WebPageOptions options = testing::patientOptions();
    options.scriptTimeout = 1s;
    auto page = std::make_unique<OffscreenWebPage>(options);
    // The loop starts 50 ms after the load event, which leaves room for the load to be reported
    // first.
    const QByteArray html =
        "<!doctype html><html><body><script>window.addEventListener('load', () => setTimeout(() => { for (;;) {} }, 50));"
        "</script></body></html>";
    ASSERT_TRUE(testing::loadDocument(*page, html, folder.path()).has_value());
    // By now the loop is running, so the script below finds the renderer busy.
    testing::pump(300ms);

    QElapsedTimer clock;
    clock.start();
    auto r = testing::runScript(*page, "1");
    ASSERT_FALSE(r.has_value());
    // The page's own limit ended the script (the harness giving up would be
    // "timedOut"), and not before that limit.
    EXPECT_EQ(r.error().kind, WebPageErrorKind::scriptFailed);
    // Leaves 100 ms of slack below the 1 s limit for an early timer.
    EXPECT_GE(clock.elapsed(), 900);

    // A renderer stuck in a loop does not hold up the page's end; the bound only
    // tells a hang from a slow machine.
    clock.restart();
    page.reset();
    EXPECT_LT(clock.elapsed(), 60'000);
}

TEST(PageScriptLimits, DestroyingAPageWithScriptsPendingDeliversNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto page = std::make_unique<OffscreenWebPage>(testing::patientOptions());
    ASSERT_TRUE(testing::loadDocument(*page, testing::solidPage("#123456"), folder.path()).has_value());
    int delivered = 0;
    // The test does not pump between these calls and the reset, so their answers are still due
    // when the page goes.
    page->runScript("new Promise(() => {}); 1", [&](auto) { ++delivered; });
    page->runScript("2", [&](auto) { ++delivered; });
    auto shot = page->snapshot();
    EXPECT_TRUE(shot.has_value());
    // Starts just before the reset, so the records checked below come from the page's end and the
    // time after it.
    ve_core::log::Capture capture;
    page.reset();
    testing::pump(500ms);
    EXPECT_EQ(delivered, 0);
    for (const auto& r : capture.records()) EXPECT_LT(r.level, spdlog::level::warn) << r.message;
}

}  // namespace
}  // namespace kestrova::demos
