/*
 * Checks how a page load ends: by time-out, refused connection, refused scheme, success,
 * destruction of the page, or a page that cannot render. A test starts a load on a page of its own
 * and spins the event loop until the callback has stored a result. Tests that count deliveries
 * keep spinning after that, because a second call of the callback would otherwise go unseen. Where
 * a site is needed, a fake server in the same process plays it.
 */
#include "demos/webpage/offscreen_web_page.hpp"
#include "support/page_harness.hpp"
#include "ve_test_http/fake_server.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

// The default limit of 300 s is longer than the 120 s the tests wait, so a failure seen without an
// explicit limit did not come from the page's own clock.
WebPageOptions webOptions(std::chrono::milliseconds timeout = 300s) {
    WebPageOptions o = testing::patientOptions();
    o.requestPolicy = RequestPolicy::webOnly;
    o.navigationPolicy = NavigationPolicy::free;
    o.loadTimeout = timeout;
    return o;
}

TEST(PageLoadResult, AServerThatNeverAnswersTimesOutOnce) {
    ve_test_http::FakeServer server;
    server.always("GET", "/", ve_test_http::ScriptedReply::stalled(), ve_test_http::Match::Prefix);
    OffscreenWebPage page(webOptions(1s));
    int results = 0;
    std::optional<WebPageResult<void>> result;
    QElapsedTimer clock;
    clock.start();
    page.loadUrl(QUrl(QString::fromStdString(server.base_url() + "/slow")), [&](WebPageResult<void> r) {
        ++results;
        result = r;
    });
    // The server never answers, so only the page's own limit can end the load.
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }, 120s));
    const auto elapsed = clock.elapsed();
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, WebPageErrorKind::timedOut);
    EXPECT_EQ(result->error().text(), "The page did not finish loading in time");
    // The bound sits 100 ms below the 1 s limit: a slightly early timer passes, an immediate
    // failure does not.
    EXPECT_GE(elapsed, 900);
    // Longer than the limit itself, so a timer that was started again would fire within this wait
    // and raise the count to 2.
    testing::pump(1500ms);
    EXPECT_EQ(results, 1);
}

TEST(PageLoadResult, AClosedPortFailsWithTheEnginesTextOnce) {
    OffscreenWebPage page(webOptions());
    int results = 0;
    std::optional<WebPageResult<void>> result;
    page.loadUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(ve_test_http::closed_port())),
                 [&](WebPageResult<void> r) {
                     ++results;
                     result = r;
                 });
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }, 120s));
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, WebPageErrorKind::loadFailed);
    // The wording is not pinned here, only that there is some.
    EXPECT_FALSE(result->error().text().isEmpty());
    testing::pump(1000ms);
    EXPECT_EQ(results, 1);
}

TEST(PageLoadResult, AddressesOutsideTheWebFailWithoutARequest) {
    OffscreenWebPage page(webOptions());
    // "nonsense" parses as a relative address with an empty scheme, so it covers the missing
    // scheme beside three that are neither http nor https.
    for (const char* address : {"ftp://127.0.0.1/x", "file:///etc/hostname", "ws://127.0.0.1:1/", "nonsense"}) {
        auto r = testing::loadUrl(page, QUrl(QString::fromLatin1(address)));
        ASSERT_FALSE(r.has_value()) << address;
        EXPECT_EQ(r.error().kind, WebPageErrorKind::loadFailed) << address;
    }
}

TEST(PageLoadResult, ALoopbackSiteLoads) {
    ve_test_http::FakeServer server;
    auto page_reply = ve_test_http::ScriptedReply::text(200, "<html><body>hello</body></html>");
    page_reply.content_type = "text/html";
    server.always("GET", "/", page_reply);
    // The engine may ask for a site icon unprompted, so that request has a scripted answer too.
    server.always("GET", "/favicon.ico", ve_test_http::ScriptedReply::text(404, ""));
    OffscreenWebPage page(webOptions());
    auto r = testing::loadUrl(page, QUrl(QString::fromStdString(server.base_url() + "/")));
    ASSERT_TRUE(r.has_value()) << r.error().text().toStdString();
    auto text = testing::runScript(page, "document.body.textContent");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text.value().toString(), "hello");
}

TEST(PageLoadResult, DestroyingAPageDuringLoadDeliversNothing) {
    ve_test_http::FakeServer server;
    server.always("GET", "/", ve_test_http::ScriptedReply::stalled(), ve_test_http::Match::Prefix);
    auto page = std::make_unique<OffscreenWebPage>(webOptions(1s));
    int delivered = 0;
    page->loadUrl(QUrl(QString::fromStdString(server.base_url() + "/")), [&](auto) { ++delivered; });
    // Long enough for the load to get under way, yet well short of the 1 s limit, so the page is
    // destroyed with its load still open.
    testing::pump(200ms);
    ve_core::log::Capture capture;
    page.reset();
    // Runs past the moment the 1 s limit would have expired; a timer that outlived the page would
    // deliver here.
    testing::pump(1500ms);
    EXPECT_EQ(delivered, 0);
    for (const auto& r : capture.records()) EXPECT_LT(r.level, spdlog::level::warn) << r.message;
}

TEST(PageLoadResult, APageThatCannotRenderAnswersUnavailable) {
    // Without a widget application, or with no size, a page never starts the engine;
    // the size is what a test in a widget application can take away.
    WebPageOptions o = testing::patientOptions();
    o.size = QSize(0, 0);
    OffscreenWebPage page(o);
    EXPECT_FALSE(page.available());
    auto shot = page.snapshot();
    ASSERT_FALSE(shot.has_value());
    EXPECT_EQ(shot.error().text(), "Web pages cannot be rendered on this system");
    QTemporaryDir folder;
    auto loaded = testing::loadDocument(page, "<p>x</p>", folder.path());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, WebPageErrorKind::unavailable);
    auto script = testing::runScript(page, "1");
    ASSERT_FALSE(script.has_value());
    EXPECT_EQ(script.error().kind, WebPageErrorKind::unavailable);
}

}  // namespace
}  // namespace kestrova::demos
