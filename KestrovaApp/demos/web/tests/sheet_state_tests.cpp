/*
 * Checks the small decisions behind the sheet: which phase it is in, how the count reads, how many
 * columns fit, how large a picture a tile gets and when a changed selection is announced. The
 * first three are plain functions tried with fixed values. The rest use the model and provider
 * directly, without an event loop, so signals must arrive during the call that causes them.
 */
#include "demos/web/web_demo_sheet_state.hpp"
#include "demos/web/web_section_image_provider.hpp"
#include "demos/web/web_section_model.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrova::demos {
namespace {

TEST(WebDemoPhase, FirstMatchWins) {
    struct Case {
        bool hasSections;
        bool isCapturing;
        WebDemoPhase phase;
    };
    // Capturing wins over having sections, so picking needs sections and no capture under way.
    for (const Case c : {Case{false, false, WebDemoPhase::address}, Case{false, true, WebDemoPhase::capture},
                         Case{true, true, WebDemoPhase::capture}, Case{true, false, WebDemoPhase::picking}}) {
        EXPECT_EQ(webDemoPhase({c.hasSections, c.isCapturing}), c.phase) << c.hasSections << c.isCapturing;
    }
}

TEST(SelectedCountText, CountsOfTheWhole) {
    EXPECT_EQ(selectedCountText(5, 6), QStringLiteral("5 of 6 selected"));
    EXPECT_EQ(selectedCountText(0, 8), QStringLiteral("0 of 8 selected"));
}

TEST(AdaptiveColumns, AsManyAsFitButNeverNone) {
    struct Case {
        double width;
        int columns;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Four columns of 230 with three gaps of 12 need 956, so 955 gives three. NaN and infinity
    // fall back to one column, while a huge finite width stops at 1000.
    const Case cases[] = {{968, 4}, {956, 4}, {955, 3}, {828, 3}, {472, 2}, {471, 1}, {230, 1}, {100, 1}, {0, 1},
                          {-500, 1}, {nan, 1}, {inf, 1}, {1e12, 1000}};
    for (const Case c : cases) EXPECT_EQ(adaptiveColumns(c.width, 230, 12), c.columns) << c.width;
    // Column plus gap is 0 here and -12 below, which leaves no usable step to divide the width by.
    EXPECT_EQ(adaptiveColumns(500, 0, 0), 1);
    EXPECT_EQ(adaptiveColumns(500, -12, 0), 1);
}

TEST(SectionImages, ATileAskingForItsWidthGetsAPictureOfThatWidth) {
    WebSectionModel model;
    QImage shot(1280, 800, QImage::Format_RGB32);
    shot.fill(Qt::blue);
    const WebSection section{QUuid::createUuid(), shot, QString(), true};
    model.setSections({section});
    WebSectionImageProvider provider(model.images());
    QSize size;
    const QString id = WebSectionModel::idText(section.id);
    // A zero side is left to follow the shape: 800 x 240 / 1280 is 150 rows. The size handed back
    // is still that of the full picture.
    EXPECT_EQ(provider.requestImage(id, &size, QSize(240, 0)).size(), QSize(240, 150));
    EXPECT_EQ(size, QSize(1280, 800));
    EXPECT_EQ(provider.requestImage(id, &size, QSize(0, 130)).size(), QSize(208, 130));
    EXPECT_EQ(provider.requestImage(id, &size, QSize(-1, -1)).size(), QSize(1280, 800));
}

TEST(SectionModel, CountsTheChosenScreensAndSaysWhenTheyChange) {
    WebSectionModel model;
    int changes = 0;
    QObject::connect(&model, &WebSectionModel::selectionChanged, [&] { ++changes; });
    QList<WebSection> sections;
    for (int i = 0; i < 6; ++i) sections << WebSection{QUuid::createUuid(), {}, QString(), i < 5};
    model.setSections(sections);
    EXPECT_EQ(model.selectedCount(), 5);
    EXPECT_TRUE(model.toggle(sections[0].id));
    EXPECT_EQ(model.selectedCount(), 4);
    EXPECT_FALSE(model.toggle(QUuid::createUuid()));
    // One change comes from setSections and one from the successful toggle; the unknown id adds
    // none.
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace kestrova::demos
