/*
 * Holds the colour tokens to one expected table, read once from the C++ array and once through the
 * QML singleton. A change to a token therefore has to be made in that table too. The last test
 * checks which token a button takes for its fill and label.
 */
#include "shell/uikit/btn_kind.hpp"
#include "shell/uikit/ink.hpp"
#include "shell/uikit/kit_object.hpp"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>
#include <string>

namespace uikit = kestrova::shell::uikit;

namespace {

// Channels are written as 0 to 255 and opacity as 0 to 1.
struct Expected {
    const char* name;
    int red, green, blue;
    double opacity;
};

// Rows must stand in the order of inkTokens, since the first test pairs them by index; the QML
// test goes by name.
const Expected tokens[] = {
    {"bgMain", 32, 32, 32, 1},
    {"bgPanel", 42, 42, 42, 1},
    {"bgInput", 22, 22, 22, 1},
    {"bgHover", 58, 58, 58, 1},
    {"border", 52, 52, 52, 1},
    {"divider", 62, 62, 62, 1},
    {"textPrimary", 232, 232, 232, 1},
    {"textSecondary", 165, 165, 165, 1},
    {"textMuted", 105, 105, 105, 1},
    {"btnPrimary", 255, 255, 255, 1},
    {"btnPrimaryHover", 228, 228, 228, 1},
    {"btnPrimaryText", 28, 28, 28, 1},
    {"btnSecondary", 56, 56, 56, 1},
    {"btnSecondaryHover", 72, 72, 72, 1},
    {"danger", 200, 52, 52, 1},
    {"dangerHover", 220, 64, 64, 1},
    {"playhead", 255, 255, 255, 0.9},
};

TEST(Ink, CppTableHoldsTheSeventeenTokens) {
    // Equal sizes are required before the loop indexes both tables together.
    ASSERT_EQ(uikit::inkTokens.size(), std::size(tokens));
    for (std::size_t i = 0; i < std::size(tokens); ++i) {
        const Expected& e = tokens[i];
        SCOPED_TRACE(e.name);
        const uikit::InkToken& t = uikit::inkTokens[i];
        EXPECT_EQ(t.name, e.name);
        // Exact equality needs the tokens to hold the same quotients, such as 32 / 255.0, without
        // rounding.
        EXPECT_EQ(t.colour, (uikit::Rgba{e.red / 255.0, e.green / 255.0, e.blue / 255.0, e.opacity}));
    }
}

TEST(Ink, QmlSingletonReadsTheSameValues) {
    QQmlEngine engine;
    // Has to come before a component is loaded, or the import of Kestrova.UiKit may not be found.
    uikit::addImportPath(engine);
    for (const Expected& e : tokens) {
        SCOPED_TRACE(e.name);
        QQmlComponent component(&engine);
        std::string source = std::string("import QtQuick\nimport Kestrova.UiKit\nQtObject { property color c: Ink.") +
                             e.name + " }\n";
        component.setData(QByteArray::fromStdString(source), QUrl());
        // Declared after the component, so the object is destroyed before the component and the
        // engine.
        std::unique_ptr<QObject> object(component.create());
        ASSERT_TRUE(object) << component.errorString().toStdString();
        QColor c = object->property("c").value<QColor>();
        EXPECT_EQ(c.red(), e.red);
        EXPECT_EQ(c.green(), e.green);
        EXPECT_EQ(c.blue(), e.blue);
        // QColor stores 16 bits a channel, so 0.9 comes back slightly off. Eight bits would give
        // 230 / 255 = 0.902 and fail this tolerance.
        EXPECT_NEAR(c.alphaF(), e.opacity, 1e-4);
    }
}

TEST(Btn, FillFollowsKindAndHover) {
    namespace K = uikit::BtnKind;
    EXPECT_EQ(uikit::btnFill(K::Primary, false), uikit::ink::btnPrimary);
    EXPECT_EQ(uikit::btnFill(K::Primary, true), uikit::ink::btnPrimaryHover);
    EXPECT_EQ(uikit::btnFill(K::Secondary, false), uikit::ink::btnSecondary);
    EXPECT_EQ(uikit::btnFill(K::Secondary, true), uikit::ink::btnSecondaryHover);
    EXPECT_EQ(uikit::btnFill(K::Danger, false), uikit::ink::danger);
    EXPECT_EQ(uikit::btnFill(K::Danger, true), uikit::ink::dangerHover);
    // The primary fill is white and needs a dark label; the other two kinds share the light text
    // colour.
    EXPECT_EQ(uikit::btnLabel(K::Primary), uikit::ink::btnPrimaryText);
    EXPECT_EQ(uikit::btnLabel(K::Secondary), uikit::ink::textPrimary);
    EXPECT_EQ(uikit::btnLabel(K::Danger), uikit::ink::textPrimary);
}

}  // namespace
