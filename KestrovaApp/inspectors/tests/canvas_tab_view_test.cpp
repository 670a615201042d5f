// The Canvas tab, drawn offscreen.
#include "inspectors/canvas_controller.hpp"

#include "view_test_support.hpp"

#include "editor_model/editor_model.hpp"

#include <QJSValue>

#include <gtest/gtest.h>

namespace kestrova::inspectors {
namespace {

using editor_model::EditorModel;
using namespace testing;

const QByteArray canvasTab = "import QtQuick\nimport Kestrova.Inspectors\nCanvasTab {}\n";

QStringList menuTitles(QQuickItem* menu) {
    QStringList out;
    QVariant items = menu->property("items");
    // A JavaScript array can arrive wrapped in a QJSValue; unwrapping it first lets the loop below
    // read both forms as a plain list of maps.
    if (items.userType() == qMetaTypeId<QJSValue>()) items = items.value<QJSValue>().toVariant();
    for (const QVariant& item : items.toList()) {
        // An item without a title adds an empty string, so it still shows up when whole lists are
        // compared.
        out.append(item.toMap().value(QStringLiteral("title")).toString());
    }
    return out;
}

// The colour at the tile's centre-left, beside its symbol.
QRgb tileColour(ViewWindow& view) {
    QQuickItem* tile = view.find("canvasTile");
    const QImage image = view.grabItem(tile);
    return image.pixel(6, image.height() / 2);
}

TEST(CanvasTabView, ANewProjectShowsFullHdAtThirtyOnBlack) {
    EditorModel model;
    ViewWindow view(canvasTab, withModel(model));
    EXPECT_EQ(textOf(view.find("canvasSize")), QStringLiteral("1920 \u00D7 1080"));
    EXPECT_EQ(textOf(view.find("canvasRatioAndRate")), QStringLiteral("16:9  \u00B7  30 fps"));
    // The mask drops the alpha byte, leaving only red, green and blue to compare with black.
    EXPECT_EQ(tileColour(view) & 0xFFFFFF, 0u);
    // Whole lists are compared, so the order counts as well as the entries; chooseResolution takes
    // an index into this order.
    EXPECT_EQ(menuTitles(view.find("resolutionMenu")),
              (QStringList{"3840 \u00D7 2160", "2560 \u00D7 1440", "1920 \u00D7 1080", "1280 \u00D7 720",
                           "1080 \u00D7 1920", "1080 \u00D7 1080"}));
    EXPECT_EQ(menuTitles(view.find("frameRateMenu")), (QStringList{"24 fps", "25 fps", "30 fps", "60 fps"}));
    EXPECT_EQ(view.find("resolutionMenu")->property("label").toString(), QStringLiteral("1920 \u00D7 1080"));
    view.save("canvas.png");
}

TEST(CanvasTabView, ChoicesShowAtOnce) {
    EditorModel model;
    ViewWindow view(canvasTab, withModel(model));
    auto* canvas = qvariant_cast<CanvasController*>(view.root()->property("canvas"));
    // Stops the test here if the property holds no controller, as the pointer is used directly
    // below.
    ASSERT_NE(canvas, nullptr);
    // Counting from zero, index 4 is the 1080 × 1920 entry, so the ratio turns from 16:9 to 9:16.
    canvas->chooseResolution(4);
    view.settle();
    EXPECT_EQ(textOf(view.find("canvasSize")), QStringLiteral("1080 \u00D7 1920"));
    EXPECT_TRUE(textOf(view.find("canvasRatioAndRate")).startsWith(QStringLiteral("9:16")));
    // 29.97 is not one of the menu's rates, yet the menu's label must still show it. Both texts
    // cut the fraction, giving 29 and not 30.
    model.setFrameRate(29.97);
    view.settle();
    EXPECT_EQ(textOf(view.find("canvasRatioAndRate")), QStringLiteral("9:16  \u00B7  29 fps"));
    EXPECT_EQ(view.find("frameRateMenu")->property("label").toString(), QStringLiteral("29 fps"));
    canvas->setBackground(QStringLiteral("#FF0000"));
    view.settle();
    // The bounds accept a strongly red pixel and do not ask for an exact match.
    EXPECT_TRUE(qRed(tileColour(view)) > 200 && qGreen(tileColour(view)) < 40);
    // The tile is red at this point, so reading black afterwards proves that the empty text
    // changed it; a new project's tile is black from the start.
    canvas->setBackground(QString());
    view.settle();
    EXPECT_EQ(tileColour(view) & 0xFFFFFF, 0u) << "a text that is no colour draws black";
}

}  // namespace
}  // namespace kestrova::inspectors
