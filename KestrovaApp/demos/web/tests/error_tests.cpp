/*
 * Checks how page and writer failures turn into text for the user, and how the controller's
 * screens react to toggling and reset. The controller tests each build their own controller, fill
 * it through setSections and read the state back, in the toggle test also through the list model.
 * None of them runs the event loop, so each checked effect must be visible as soon as the call
 * returns.
 */
#include "demos/web/web_demo_controller.hpp"
#include "demos/web/web_demo_error.hpp"
#include "demos/web/web_nav_waiter.hpp"

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

TEST(Friendly, ErrorsByKind) {
    struct Case {
        WebDemoError error;
        QString text;
    };
    // The kind alone does not settle the text: a loadFailed or writer error that tells of a
    // cancellation reads as a time-out, whatever its letter case.
    const Case cases[] = {
        {WebDemoError::fromPage({WebPageErrorKind::timedOut, {}}), tookTooLongText},
        {WebDemoError::fromPage({WebPageErrorKind::loadFailed, QStringLiteral("net::ERR_ABORTED (Cancelled)")}),
         tookTooLongText},
        {WebDemoError::fromPage({WebPageErrorKind::loadFailed, QStringLiteral("Connection refused")}), couldNotLoadText},
        {WebDemoError::fromPage({WebPageErrorKind::scriptFailed, {}}), couldNotLoadText},
        {WebDemoError::snapshot(), couldNotLoadText},
        {WebDemoError::writer(QStringLiteral("render failed")), couldNotLoadText},
        {WebDemoError::writer(QStringLiteral("CANCELLED by the user")), tookTooLongText},
    };
    for (const Case& c : cases) EXPECT_EQ(friendly(c.error), c.text) << c.error.description().toStdString();
    // text() keeps the particular message that friendly() folds into a general one.
    EXPECT_EQ(WebDemoError::snapshot().text(), QStringLiteral("Couldn't capture the page"));
    EXPECT_EQ(WebDemoError::writer(QStringLiteral("no pool")).text(), QStringLiteral("no pool"));
}

WebSection section(const char* caption, bool selected) {
    return WebSection{QUuid::createUuid(), QImage(), QString::fromUtf8(caption), selected};
}

TEST(Toggle, FlipsOneScreenAndIgnoresUnknownIds) {
    WebDemoController controller;
    controller.setSections({section("a", true), section("b", false)});
    const QList<WebSection> before = controller.sections();
    controller.toggle(before[1].id);
    EXPECT_TRUE(controller.sections()[1].selected);
    // This id goes in as text, in the braced form QUuid::toString() gives, and the second toggle
    // must undo the first.
    controller.toggle(before[1].id.toString());
    EXPECT_EQ(controller.sections(), before);
    controller.toggle(QUuid::createUuid());
    controller.toggle(QStringLiteral("not an id"));
    EXPECT_EQ(controller.sections(), before);
    auto* model = controller.sectionModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(0), WebSectionModel::SelectedRole).toBool(), true);
    EXPECT_EQ(model->data(model->index(1), WebSectionModel::CaptionRole).toString(), QStringLiteral("b"));
    // The picture address carries the id without braces, unlike the text toggled above.
    EXPECT_EQ(model->data(model->index(0), WebSectionModel::ImageSourceRole).toString(),
              QStringLiteral("image://websection/") + before[0].id.toString(QUuid::WithoutBraces));
}

TEST(Reset, ClearsEverythingButTheAddressAndTheCallback) {
    WebDemoController controller;
    controller.setUrlText(QStringLiteral("example.com"));
    controller.onComplete = [](const QVariant&) {};
    controller.setSections({section("a", true)});
    // Even a default-made brand counts as present, so the check below shows that the reset empties
    // the optional itself.
    controller.setBrand(WebBrand{});
    const QUuid op = controller.op();
    controller.reset();
    EXPECT_NE(controller.op(), op);
    EXPECT_TRUE(controller.sections().isEmpty());
    EXPECT_FALSE(controller.brand().has_value());
    EXPECT_EQ(controller.urlText(), QStringLiteral("example.com"));
    EXPECT_TRUE(static_cast<bool>(controller.onComplete));
    EXPECT_EQ(controller.progress(), 0.0);
    EXPECT_FALSE(controller.hasError());
}

}  // namespace
}  // namespace kestrova::demos
