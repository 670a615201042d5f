/*
 * Checks that a navigation waiter answers just its newest load, using a real off-screen page and a
 * local site, and that the image provider serves the pictures of the section model. The first test
 * has to run the event loop, since the engine reports its loads through it. The second calls the
 * provider directly and shows that it follows later changes to the model.
 */
#include "demos/web/web_nav_waiter.hpp"
#include "demos/web/web_section_image_provider.hpp"
#include "demos/web/web_section_model.hpp"
#include "support/event_wait.hpp"
#include "support/test_site.hpp"

#include <QQmlEngine>

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

TEST(NavWaiter, AnswersOnlyTheLatestLoadAndOnlyOnce) {
    ve_test_http::FakeServer site;
    testing::serveNothingElse(site);
    // The delay keeps the first load unfinished while the second one replaces it.
    site.always("GET", "/slow", testing::htmlReply("<html><body>slow</body></html>").after(500ms));
    site.always("GET", "/fast", testing::htmlReply("<html><body>fast</body></html>"));
    WebPageOptions options;
    // The default policy, localOnly, would refuse the site's http addresses before any request was
    // made.
    options.requestPolicy = RequestPolicy::webOnly;
    options.navigationPolicy = NavigationPolicy::free;
    OffscreenWebPage page(options);
    WebNavWaiter waiter;
    int first = 0, second = 0;
    bool secondOk = false;
    waiter.load(page, QUrl(QString::fromStdString(site.base_url() + "/slow")), [&](WebPageResult<void>) { ++first; });
    waiter.load(page, QUrl(QString::fromStdString(site.base_url() + "/fast")), [&](WebPageResult<void> r) {
        ++second;
        secondOk = r.has_value();
    });
    ASSERT_TRUE(testing::waitUntil([&] { return second > 0; }, 60s));
    // The condition is never true, so this runs events for the full 1.5 seconds, well past the 500
    // ms reply, giving a stale or repeated answer time to show up.
    testing::waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(secondOk);
    EXPECT_FALSE(waiter.waiting());
}

TEST(SectionImages, TheProviderServesEachScreenById) {
    WebSectionModel model;
    QImage red(40, 25, QImage::Format_RGB32);
    red.fill(Qt::red);
    const WebSection section{QUuid::createUuid(), red, QStringLiteral("A"), true};
    model.setSections({section});
    QQmlEngine engine;
    installWebSectionImages(engine, model);
    // The engine owns the provider, so this pointer is only borrowed.
    auto* provider = dynamic_cast<WebSectionImageProvider*>(engine.imageProvider(webSectionProviderName));
    ASSERT_NE(provider, nullptr);
    QSize size;
    const QImage served = provider->requestImage(WebSectionModel::idText(section.id), &size, QSize());
    EXPECT_EQ(served.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(size, QSize(40, 25));
    // The shape is kept inside the requested box: 40x25 halved is 20x12.5, and the height comes
    // out as 12.
    EXPECT_EQ(provider->requestImage(WebSectionModel::idText(section.id), &size, QSize(20, 20)).size(), QSize(20, 12));
    EXPECT_TRUE(provider->requestImage(QStringLiteral("unknown"), &size, QSize()).isNull());
    model.setSections({});
    EXPECT_TRUE(provider->requestImage(WebSectionModel::idText(section.id), &size, QSize()).isNull());
}

}  // namespace
}  // namespace kestrova::demos
