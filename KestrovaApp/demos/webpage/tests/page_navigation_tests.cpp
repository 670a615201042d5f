/*
 * Checks which navigations a loaded page may make on its own. The fixture loads a document from a
 * temporary folder and collects the load results; scripts then change the location, and the tests
 * compare the page's address, picture and result count. The load callback answers for the load it
 * was passed to, so a later navigation, blocked or followed, must not add a result.
 */
#include "demos/webpage/offscreen_web_page.hpp"
#include "support/page_harness.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

class PageNavigation : public ::testing::Test {
protected:
    void load(const QByteArray& html) {
        ASSERT_TRUE(folder.isValid());
        page.loadDocument(html, folder.path(), [this](WebPageResult<void> r) { results.push_back(r); });
        // The callback fills the list from the event loop, so the first entry is awaited before it
        // is read; entries after it stay for the tests to count.
        ASSERT_TRUE(testing::waitUntil([&] { return !results.empty(); }));
        ASSERT_TRUE(results.front().has_value());
    }
    // Declared before the page, so it is destroyed after it and the document's folder outlives the
    // page.
    QTemporaryDir folder;
    OffscreenWebPage page{testing::patientOptions()};
    std::vector<WebPageResult<void>> results;
};

TEST_F(PageNavigation, WebAndFileAddressesLeaveThePageOnItsDocument) {
    load(testing::solidPage("#00FF00"));
    const QUrl document = page.url();
    for (const char* target : {"https://127.0.0.1:1/", "http://127.0.0.1:1/", "file:///etc/hostname"}) {
        // The trailing 1 makes the script's value a plain number instead of the assigned address.
        auto r = testing::runScript(page, QStringLiteral("location.href = '%1'; 1").arg(QLatin1String(target)));
        ASSERT_TRUE(r.has_value()) << target;
        testing::pump(500ms);
        EXPECT_EQ(page.url(), document) << target;
        // The address alone could stay the same while an error page took the document's place, so
        // the picture is checked too.
        auto shot = page.snapshot();
        ASSERT_TRUE(shot.has_value());
        EXPECT_EQ(shot.value().pixel(10, 10), qRgb(0, 255, 0)) << target;
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.front().has_value());
}

TEST_F(PageNavigation, ADocumentThatLeavesWhileLoadingStillLoads) {
    // The script runs in the head, before the style and the body are parsed, so the attempt to
    // leave falls in the middle of the load.
    load("<!doctype html><html><head><script>location.href = 'https://127.0.0.1:1/';</script>"
         "<style>html,body{margin:0;height:100%;background:#00FF00}</style></head><body></body></html>");
    testing::pump(500ms);
    EXPECT_EQ(page.url().scheme(), "file");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.front().has_value());
}

TEST_F(PageNavigation, AboutBlankInTheMainFrameIsAllowed) {
    load(testing::solidPage("#00FF00"));
    ASSERT_TRUE(testing::runScript(page, "location.href = 'about:blank'; 1").has_value());
    EXPECT_TRUE(testing::waitUntil([&] { return page.url() == QUrl("about:blank"); }, 60s));
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(PageNavigation, ADataAddressInAFrameIsAllowed) {
    // The listener is registered before the frame is parsed, so the frame's message cannot arrive
    // too early. The title changes only if the frame's own script ran.
    load("<!doctype html><html><body><script>"
         "window.addEventListener('message', (e) => { document.title = e.data; });"
         "</script><iframe src=\"data:text/html,<script>parent.postMessage('framed', '*')</script>\"></iframe>"
         "</body></html>");
    EXPECT_TRUE(testing::scriptBecomes(page, "document.title", QStringLiteral("framed")));
}

TEST(PageNavigationFree, FreePagesFollowNavigations) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WebPageOptions options = testing::patientOptions();
    options.navigationPolicy = NavigationPolicy::free;
    OffscreenWebPage page(options);
    ASSERT_TRUE(testing::loadDocument(page, testing::solidPage("#fff"), folder.path()).has_value());
    // The second load gives the history an entry to go back from.
    ASSERT_TRUE(testing::loadDocument(page, "<p>second</p>", folder.path()).has_value());
    auto second = page.url();
    // Back to the first document's file, another address in the same folder.
    ASSERT_TRUE(testing::runScript(page, "history.back(); 1").has_value());
    EXPECT_TRUE(testing::waitUntil([&] { return page.url() != second; }, 60s));
}

}  // namespace
}  // namespace kestrova::demos
