// The inspector rows: segmented choices, sliders, steppers and colour rows.
#include "view_test_support.hpp"

#include <QQmlProperty>

#include <gtest/gtest.h>

namespace kestrova::inspectors {
namespace {

using namespace testing;

// The starting value matches none of the options. The set function only records what it is given
// and leaves the value alone, so the selection moves only when a test writes the property.
const QByteArray segmented = R"(
import QtQuick
import Kestrova.Inspectors
Segmented {
    property var calls: []
    options: [{ value: "left", label: "Left" }, { value: "center", label: "Center" }, { value: "right", label: "Right" }]
    value: "justify"
    set: function(v) { calls = calls.concat([v]) }
}
)";

QStringList calls(QQuickItem* root) { return root->property("calls").toStringList(); }

// qRgb sets the alpha byte to 0xFF while cellFill strips it, so this needs the same mask in every
// comparison.
const QRgb hoverFill = qRgb(58, 58, 58);

// The fill of a cell beside its label, where no text is drawn.
QRgb cellFill(ViewWindow& view, const char* cell) {
    QQuickItem* item = view.find(cell);
    const QImage image = view.grabItem(item);
    return image.pixel(4, image.height() / 2) & 0xFFFFFF;
}

TEST(SegmentedView, AValueMatchingNoOptionSelectsNoCell) {
    ViewWindow view(segmented);
    for (const char* cell : {"segmentedCell0", "segmentedCell1", "segmentedCell2"}) {
        EXPECT_NE(cellFill(view, cell), hoverFill & 0xFFFFFF) << cell;
    }
    // The checks above would also pass if no cell ever took this fill; selecting the middle one
    // shows that the colour and the sampled pixel do detect a selection.
    view.root()->setProperty("value", QStringLiteral("center"));
    view.settle();
    EXPECT_EQ(cellFill(view, "segmentedCell1"), hoverFill & 0xFFFFFF) << "a matching value fills its cell";
    EXPECT_NE(cellFill(view, "segmentedCell0"), hoverFill & 0xFFFFFF);
}

TEST(SegmentedView, EveryClickHandsOverTheCellsValueAlsoWhenSelected) {
    ViewWindow view(segmented);
    // Clicks do not change the value in this fixture, so the middle cell stays selected
    // throughout: the first click lands on an unselected cell and the next two on the selected
    // one.
    view.root()->setProperty("value", QStringLiteral("center"));
    view.settle();
    view.click(view.find("segmentedCell0"));
    view.click(view.find("segmentedCell1"));
    view.click(view.find("segmentedCell1"));
    EXPECT_EQ(calls(view.root()), (QStringList{"left", "center", "center"}));
}

// As with the segmented fixture, set only records. The value stays 0 whatever the pointer does,
// which lets a test tell the stored number from the displayed one.
const QByteArray slider = R"(
import QtQuick
import Kestrova.Inspectors
PropSlider {
    property var calls: []
    label: "Position X"
    range: [-1, 1]
    value: 0
    display: function(v) { return InspectorTexts.sliderText("Position X", v) }
    set: function(v) { calls = calls.concat([v]) }
}
)";

QList<double> numbers(QQuickItem* root) {
    QList<double> out;
    for (const QVariant& v : root->property("calls").toList()) out.append(v.toDouble());
    return out;
}

TEST(PropSliderView, AClickStoresTheValueUnderThePointer) {
    ViewWindow view(slider);
    QQuickItem* track = view.find("propSliderTrack");
    ASSERT_NE(track, nullptr);
    // A quarter of the way along a range from -1 to 1 is -1 + 0.25 × 2 = -0.5. The tolerance below
    // is one hundredth of the range's span.
    view.click(view.at(track, QPointF(track->width() * 0.25, track->height() / 2)));
    const auto got = numbers(view.root());
    ASSERT_EQ(got.size(), 1);
    EXPECT_NEAR(got[0], -0.5, 0.02);
    EXPECT_EQ(textOf(view.find("propSliderValue")), QStringLiteral("0.00")) << "the text shows the value, not the click";
}

TEST(PropSliderView, DraggingPastEitherEndStoresTheBounds) {
    ViewWindow view(slider);
    view.root()->setWidth(200);
    view.settle();
    QQuickItem* track = view.find("propSliderTrack");
    const QPoint mid = view.centreOf(track);
    // The drag ends 80 pixels outside the track, where a position carried on in proportion would
    // fall below -1; the exact comparison shows that it is held at the bound.
    view.drag(mid, view.at(track, QPointF(-80, track->height() / 2)));
    auto got = numbers(view.root());
    // Taking the last element of an empty list is not allowed, so this has to stop the test first.
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.last(), -1);
    view.drag(mid, view.at(track, QPointF(track->width() + 80, track->height() / 2)));
    got = numbers(view.root());
    // A drag may store several values on its way, and the list still holds those of the first
    // drag, so only the last entry is compared.
    EXPECT_EQ(got.last(), 1);
}

// The step function records its argument and leaves the value at 0.5.
const QByteArray stepper = R"(
import QtQuick
import Kestrova.Inspectors
PropStepper {
    property var calls: []
    label: "Fade in"
    value: 0.5
    step: function(s) { calls = calls.concat([s]) }
}
)";

TEST(PropStepperView, ButtonsStepByAQuarterAndTheTextFollowsOnlyTheValue) {
    ViewWindow view(stepper);
    EXPECT_EQ(textOf(view.find("stepperValue")), QStringLiteral("0.50s"));
    view.click(view.find("stepperMinus"));
    view.click(view.find("stepperPlus"));
    // The function receives the signed change, not the new value: from 0.5 the clicks give -0.25
    // and 0.25, not 0.25 and 0.75. Quarters are exact in binary, so plain equality works.
    EXPECT_EQ(numbers(view.root()), (QList<double>{-0.25, 0.25}));
    EXPECT_EQ(textOf(view.find("stepperValue")), QStringLiteral("0.50s"));
    // Only writing the property moves the text, which the clicks above left at 0.50s.
    view.root()->setProperty("value", 1.25);
    view.settle();
    EXPECT_EQ(textOf(view.find("stepperValue")), QStringLiteral("1.25s"));
    QQuickItem* minus = view.find("stepperMinus");
    EXPECT_EQ(minus->width(), 24);
    EXPECT_EQ(minus->height(), 22);
}

// Here set writes the colour back, unlike in the other fixtures, so a test can read the picker's
// result from the hex property.
const QByteArray colorRow = R"(
import QtQuick
import Kestrova.Inspectors
ColorRow {
    label: "Colour"
    hex: "#ffe600"
    withOpacity: false
    set: function(t) { hex = t }
}
)";

// Opens the well and drags across the picker's square.
void pickAColour(ViewWindow& view, QQuickItem* well) {
    view.click(well);
    // Leaves the event loop time to open the picker before its items are looked up.
    QTest::qWait(50);
    view.settle();
    auto* picker = qvariant_cast<QQuickItem*>(well->property("picker"));
    // A failed assertion leaves only this helper; the calling test carries on with its own checks.
    ASSERT_NE(picker, nullptr);
    auto* square = qvariant_cast<QQuickItem*>(picker->property("square"));
    ASSERT_NE(square, nullptr);
    // Both ends lie inside the square and differ in each direction, so the drag changes both of
    // its coordinates.
    view.drag(view.at(square, QPointF(square->width() * 0.3, square->height() * 0.3)),
              view.at(square, QPointF(square->width() * 0.6, square->height() * 0.4)));
}

bool upperHex(const QString& text, int digits) {
    // The digit count leaves out the leading hash, so 6 digits means 7 characters. Testing the
    // size first also keeps an empty text from being indexed.
    if (text.size() != digits + 1 || text[0] != QLatin1Char('#')) return false;
    for (int i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!(c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) return false;
    }
    return true;
}

TEST(ColorRowView, ShowsTheTextInUpperCaseAndThePickerWritesWholeColours) {
    struct Case {
        bool opacity;
        const char* before;
        int digits;
    };
    // The number of digits written follows the opacity setting, not the text the row started with:
    // the third case begins with eight digits and must end with six.
    for (const Case c : {Case{false, "#ffe600", 6}, Case{true, "#ffe600", 8}, Case{false, "#FFE600CC", 6}}) {
        SCOPED_TRACE(c.before);
        // These properties take the place of the fixture's own hex and opacity, so one piece of
        // QML serves all three cases.
        ViewWindow view(colorRow, {{QStringLiteral("hex"), QString::fromLatin1(c.before)},
                                   {QStringLiteral("withOpacity"), c.opacity}},
                        {720, 480});
        view.root()->setWidth(220);
        view.settle();
        EXPECT_EQ(textOf(view.find("colorRowText")), QString::fromLatin1(c.before).toUpper());
        QQuickItem* well = view.find("colorRowWell");
        ASSERT_NE(well, nullptr);
        pickAColour(view, well);
        const QString after = view.root()->property("hex").toString();
        EXPECT_TRUE(upperHex(after, c.digits)) << after.toStdString();
        EXPECT_NE(after, QString::fromLatin1(c.before));
    }
}

}  // namespace
}  // namespace kestrova::inspectors
