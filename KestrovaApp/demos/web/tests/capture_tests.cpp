/*
 * Drives the demo controller through whole page captures against a local server and checks the
 * screens, captions, brand, status texts and progress it publishes. A recorder sets the address,
 * starts the capture and waits until the controller is idle, while signal handlers log each status
 * and progress value in order. Other tests cover failed loads, a reset in mid-capture, and what a
 * captured page may reach or leave behind: local files, new windows and cookies.
 */
#include "demos/web/web_demo_controller.hpp"
#include "demos/web/web_demo_error.hpp"
#include "support/event_wait.hpp"
#include "support/test_site.hpp"
#include "ve_core/log.hpp"
#include "ve_test_http/fake_server.hpp"

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;
using testing::htmlReply;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

// The real waits: a page on a loaded machine may need them to paint its first frame.
// Only the load time-out is shortened.
CaptureTiming quick() {
    CaptureTiming timing;
    timing.loadTimeout = 30s;
    return timing;
}

// Owns a controller and records what its getters return at the moment each change signal fires.
// The handlers hold this, so an instance has to stay where it was built.
struct Capturing {
    WebDemoController controller;
    QStringList statuses;
    QList<double> progress;

    Capturing() {
        controller.setTiming(quick());
        QObject::connect(&controller, &WebDemoController::statusChanged,
                         [this] { statuses << controller.status(); });
        QObject::connect(&controller, &WebDemoController::progressChanged,
                         [this] { progress << controller.progress(); });
    }
    // True means only that the capture ended within 120 seconds, not that it succeeded; callers
    // look at error() or sections() for that.
    bool run(const std::string& url) {
        controller.setUrlText(QString::fromStdString(url));
        controller.capture();
        return testing::waitUntil([&] { return !controller.isCapturing(); }, 120s);
    }
};

TEST(Capture, PagesGiveOneScreenPerViewport) {
    FakeServer site;
    testing::serveNothingElse(site);
    struct Case {
        int height;
        int screens;
    };
    // Screens are 800 rows high and a partial one counts: 1700 / 800 is 2.125, which gives 3.
    // 10000 / 800 would give 13, but the number is capped at 8.
    for (const Case c : {Case{700, 1}, Case{1700, 3}, Case{10000, 8}}) {
        site.always("GET", "/bands", htmlReply(testing::bandedPage(c.height)));
        Capturing capture;
        ASSERT_TRUE(capture.run(site.base_url() + "/bands"));
        const auto& sections = capture.controller.sections();
        ASSERT_EQ(sections.size(), c.screens) << c.height << " " << capture.controller.error().toStdString();
        for (int i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(sections[i].image.size(), QSize(1280, 800));
            // The first five screens start out selected, so of eight screens numbers 5 to 7 are
            // not.
            EXPECT_EQ(sections[i].selected, i < 5) << i;
        }
        // The centre pixel of a screen shows which band it holds, so a wrong scroll position gives
        // the wrong colour.
        EXPECT_EQ(QColor(sections[0].image.pixel(640, 400)), testing::bandColour(0));
        if (c.screens > 1) {
            EXPECT_EQ(QColor(sections[1].image.pixel(640, 400)), testing::bandColour(1));
        }
        EXPECT_EQ(capture.controller.status(), QStringLiteral("Pick the moments for your demo"));
        EXPECT_EQ(capture.controller.progress(), 1.0);
        EXPECT_FALSE(capture.controller.hasError());
        // The exact order of messages is checked for the three-screen page only, which is long
        // enough to show the counting.
        if (c.screens == 3) {
            const QStringList expected = {QStringLiteral("Loading the site…"), QStringLiteral("Capturing screens…"),
                                          QStringLiteral("Captured 1 of 3 screens…"),
                                          QStringLiteral("Captured 2 of 3 screens…"),
                                          QStringLiteral("Captured 3 of 3 screens…"),
                                          QStringLiteral("Pick the moments for your demo")};
            EXPECT_EQ(capture.statuses, expected);
            // Progress starts at 0.1 and each of the three screens adds 0.85 / 3, giving about
            // 0.383, 0.667 and 0.95. The final 1.0 comes as a separate step.
            ASSERT_EQ(capture.progress.size(), 5);
            EXPECT_DOUBLE_EQ(capture.progress[0], 0.1);
            for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(capture.progress[i + 1], (i + 1) * 0.85 / 3 + 0.1);
            EXPECT_DOUBLE_EQ(capture.progress[4], 1.0);
            testing::saveArtifact(sections[1].image, QStringLiteral("web-site-snapshot.png"));
        }
    }
}

TEST(Capture, CaptionsAndBrandComeFromThePage) {
    FakeServer site;
    testing::serveNothingElse(site);
    const std::string longTitle(100, 'T');
    site.always("GET", "/logo.png", [] {
        auto r = ScriptedReply::text(200, testing::png(QSize(64, 32), QColor(0, 200, 255)));
        r.content_type = "image/png";
        return r;
    }());
    // The page is 2400 rows high, so it fills three screens. The h1 at row 0 lies on the first and
    // the h2 at row 850 on the second, which covers rows 800 to 1599; the third has no heading.
    site.always("GET", "/", htmlReply(R"(<!doctype html><html><head><title>Acme site</title>
<meta name="description" content="  Rockets for everyone  ">
<style>body{margin:0;background:rgb(12, 34, 56);height:2400px}
h1{position:absolute;top:0;margin:0} h2{position:absolute;top:850px;margin:0}
a.btn{background:rgb(200, 10, 20);position:absolute;top:300px}</style></head>
<body><header><img src="/logo.png" width="64" height="32"></header><h1>)" + longTitle + R"(</h1>
<h2>  Second screen  </h2><a class="btn" href="#">Go</a></body></html>)"));
    Capturing capture;
    ASSERT_TRUE(capture.run(site.base_url() + "/"));
    const auto& sections = capture.controller.sections();
    ASSERT_EQ(sections.size(), 3) << capture.controller.error().toStdString();
    // The caption is cut to 80 of the heading's 100 letters, while the brand title below keeps
    // them all.
    EXPECT_EQ(sections[0].caption, QString(80, QLatin1Char('T')));
    EXPECT_EQ(sections[1].caption, QStringLiteral("Second screen"));
    EXPECT_EQ(sections[2].caption, QString());
    const auto& brand = capture.controller.brand();
    ASSERT_TRUE(brand.has_value());
    // The h1 wins over the title element, which says "Acme site".
    EXPECT_EQ(brand->title, QString::fromStdString(longTitle));
    // The tagline comes from the description meta tag, with the spaces around it trimmed.
    EXPECT_EQ(brand->tagline, QStringLiteral("Rockets for everyone"));
    EXPECT_EQ(brand->bg.rgba(), QColor(12, 34, 56).rgba());
    // The accent is the background colour of the button link.
    EXPECT_EQ(brand->accent.rgba(), QColor(200, 10, 20).rgba());
    ASSERT_FALSE(brand->logo.isNull());
    EXPECT_EQ(brand->logo.size(), QSize(64, 32));
}

TEST(Capture, FailuresEndWithTheFriendlyText) {
    FakeServer site;
    testing::serveNothingElse(site);
    site.always("GET", "/missing", htmlReply("<html><body>not here</body></html>", 404));
    site.always("GET", "/never", ScriptedReply::stalled());
    struct Case {
        std::string url;
        std::chrono::milliseconds timeout;
        QString error;
    };
    // One case each for a refused connection, an error status and a server that never answers. The
    // 404 reply has a readable HTML body, yet it must count as a failure and give no screens.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()) + "/", 30s, couldNotLoadText},
        {site.base_url() + "/missing", 30s, couldNotLoadText},
        {site.base_url() + "/never", 1s, tookTooLongText},
    };
    for (const Case& c : cases) {
        Capturing capture;
        CaptureTiming timing = quick();
        timing.loadTimeout = c.timeout;
        // Replaces the timing set by the constructor, which has to happen before run() starts the
        // load.
        capture.controller.setTiming(timing);
        ASSERT_TRUE(capture.run(c.url)) << c.url;
        EXPECT_FALSE(capture.controller.isCapturing());
        EXPECT_TRUE(capture.controller.sections().isEmpty()) << c.url;
        // The status is the same for all three failures; only the error text tells a time-out from
        // a page that could not be loaded.
        EXPECT_EQ(capture.controller.status(), QStringLiteral("Couldn't load that site")) << c.url;
        EXPECT_EQ(capture.controller.error(), c.error) << c.url;
    }
}

TEST(Capture, APageWithoutTitleIsNamedByItsHost) {
    FakeServer site;
    testing::serveNothingElse(site);
    site.always("GET", "/plain", htmlReply("<!doctype html><html><body><p>hello</p></body></html>"));
    Capturing capture;
    ASSERT_TRUE(capture.run(site.base_url() + "/plain"));
    ASSERT_TRUE(capture.controller.brand().has_value());
    // With neither a title element nor a heading, the name is the host alone, without the port.
    EXPECT_EQ(capture.controller.brand()->title, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(capture.controller.sections().size(), 1);
}

TEST(Capture, ResetAbandonsTheCapture) {
    FakeServer site;
    testing::serveNothingElse(site);
    // 4000 rows make five screens, so four are still to come when the first is reported and the
    // reset lands in the middle of the work.
    site.always("GET", "/bands", htmlReply(testing::bandedPage(4000)));
    Capturing capture;
    capture.controller.setUrlText(QString::fromStdString(site.base_url() + "/bands"));
    capture.controller.capture();
    ASSERT_TRUE(testing::waitUntil([&] { return capture.statuses.contains(QStringLiteral("Captured 1 of 5 screens…")); }));
    capture.controller.reset();
    // Counted after reset() returns, so a status change made by the reset itself is not held
    // against it.
    const int seen = static_cast<int>(capture.statuses.size());
    // The condition is never true; this just lets two seconds pass in which leftover work could
    // still publish something.
    testing::waitUntil([] { return false; }, 2s);
    EXPECT_EQ(capture.statuses.size(), seen) << "nothing published after the reset";
    EXPECT_TRUE(capture.controller.sections().isEmpty());
    EXPECT_FALSE(capture.controller.brand().has_value());
    EXPECT_EQ(capture.controller.status(), QString());
}

TEST(Containment, FileAddressesAndWindowsAreBlocked) {
    // The refusals counted at the end are read from the log, so the level for this module is
    // lowered to debug before the capture starts.
    ve_core::log::set_levels("kestrova::demos::webpage=debug");
    ve_core::log::Capture log;
    FakeServer site;
    testing::serveNothingElse(site);
    site.always("GET", "/to-file", ScriptedReply::text(302, "").with_header("Location", "file:///etc/hostname"));
    // The page reports what it managed in its own headings, which the brand reads.
    site.always("GET", "/escape", htmlReply(R"j(<!doctype html><html><head><title>Escape</title></head><body>
<header><img src="file:///etc/hostname"></header><img src="/to-file"><h1>waiting</h1><h2>waiting</h2>
<script>
var w = window.open("http://127.0.0.1:1/");
document.querySelector("h1").textContent = w ? "window opened" : "no window";
fetch("file:///etc/hostname").then(function () { document.querySelector("h2").textContent = "file read"; },
                                   function () { document.querySelector("h2").textContent = "fetch refused"; });
window.addEventListener("load", function () {
  setTimeout(function () { location.href = "file:///etc/hostname"; }, 50);
});
</script></body></html>)j"));
    // The page tries a header image, a redirected image, a new window, a fetch and, 50 ms after
    // loading, a move to a local file. Both headings start as "waiting", so a script that did not
    // run would fail the checks as well.
    Capturing capture;
    ASSERT_TRUE(capture.run(site.base_url() + "/escape"));
    EXPECT_FALSE(capture.controller.hasError()) << capture.controller.error().toStdString();
    // The screen is still captured although the page tried to navigate away from itself.
    EXPECT_EQ(capture.controller.sections().size(), 1);
    ASSERT_TRUE(capture.controller.brand().has_value());
    // The h1 becomes the brand title and reports the window attempt; the h2 becomes the tagline
    // and reports the fetch.
    EXPECT_EQ(capture.controller.brand()->title, QStringLiteral("no window"));
    EXPECT_EQ(capture.controller.brand()->tagline, QStringLiteral("fetch refused"));
    EXPECT_TRUE(capture.controller.brand()->logo.isNull());
    // The engine refuses local files to web pages before a request is made; what gets
    // as far as a request (a redirect) meets the page's own gate.
    int refusals = 0;
    // Either wording counts, since a refusal can come from the engine or from the page's own gate.
    for (const auto& r : log.records()) {
        if (r.message.find("blocked a file request") != std::string::npos ||
            r.message.find("Not allowed to load local resource: file:") != std::string::npos) {
            ++refusals;
        }
    }
    // This is a lower bound, because the page tries local files by several routes.
    EXPECT_GE(refusals, 2);
    ve_core::log::set_levels("info");
}

TEST(Containment, CookiesDoNotOutliveACapture) {
    FakeServer site;
    testing::serveNothingElse(site);
    // One cookie is set by script and one by header, both with a lifetime of an hour. Neither is a
    // session cookie, so a stored one would come back in the second run.
    site.always("GET", "/cookie",
                htmlReply("<!doctype html><html><body><script>document.cookie='seen=1; max-age=3600';"
                          "</script><h1>Cookies</h1></body></html>")
                    .with_header("Set-Cookie", "server=1; Max-Age=3600; Path=/"));
    for (int run = 0; run < 2; ++run) {
        // A new controller for each run, as the cookies must not pass from one capture to the
        // next.
        Capturing capture;
        ASSERT_TRUE(capture.run(site.base_url() + "/cookie"));
        EXPECT_FALSE(capture.controller.hasError());
    }
    int pages = 0;
    for (const auto& request : site.requests()) {
        // Only the page request matters: it is sent before the page could set its cookies, so a
        // cookie on it must come from an earlier capture.
        if (request.path != "/cookie") continue;
        ++pages;
        EXPECT_FALSE(request.header("Cookie").has_value()) << "request " << pages;
    }
    // Shows that the second run really asked the server again; otherwise the loop above would have
    // checked too little.
    EXPECT_EQ(pages, 2);
}

}  // namespace
}  // namespace kestrova::demos
