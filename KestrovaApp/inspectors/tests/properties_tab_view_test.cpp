// The Properties tab and the inspector header and sections, drawn offscreen.
#include "inspectors/properties_controller.hpp"

#include "inspector_test_support.hpp"
#include "view_test_support.hpp"

#include <QQmlProperty>

#include <gtest/gtest.h>

namespace kestrova::inspectors {
namespace {

using editor_model::EditorModel;
using namespace testing;

const QByteArray propertiesTab = "import QtQuick\nimport Kestrova.Inspectors\nPropertiesTab {}\n";

// The label goes into the object name unchanged, spaces included: "Trim in" looks up infoRow_Trim
// in. A missing row gives a null string, so a comparison with the expected text fails instead of
// crashing.
QString infoValue(ViewWindow& view, const char* label) {
    const QByteArray name = QByteArray("infoRow_") + label;
    QQuickItem* row = view.find(name.constData());
    return row ? row->property("value").toString() : QString();
}

// The margins allow for small rendering differences: (255, 0, 0) passes, while red blended half
// with black, about (128, 0, 0), does not. Alpha plays no part.
bool redDominates(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }

TEST(PropertiesTabView, ShowsTheEmptyStateWithoutASelectedClip) {
    EditorModel model;
    // One clip is present but not selected, so the empty state has to come from the selection and
    // not from an empty timeline.
    model.setClips({clipOf(MediaKind::video)});
    ViewWindow view(propertiesTab, withModel(model));
    EXPECT_TRUE(shown(view.find("propertiesEmpty")));
    EXPECT_FALSE(shown(view.find("propertiesColumn")));
    EXPECT_EQ(textOf(view.find("panelEmptyTitle")), QStringLiteral("No selection"));
    EXPECT_EQ(textOf(view.find("panelEmptyMessage")), QStringLiteral("Select a clip on the timeline to edit its properties."));
    view.save("properties-empty.png");

    // A selection naming a clip that is gone reads the same.
    const QUuid gone = model.clips()[0]->id;
    model.setSelected(gone);
    view.settle();
    EXPECT_FALSE(shown(view.find("propertiesEmpty")));
    model.setClips({});
    view.settle();
    EXPECT_TRUE(shown(view.find("propertiesEmpty")));
    EXPECT_EQ(textOf(view.find("panelEmptyTitle")), QStringLiteral("No selection"));
}

struct KindCase {
    MediaKind kind;
    bool trimIn;
    const char* picture;
};

TEST(PropertiesTabView, InfoRowsFollowTheClipKind) {
    const KindCase cases[] = {{MediaKind::video, true, "properties-video.png"},
                              {MediaKind::audio, true, "properties-audio.png"},
                              {MediaKind::image, false, "properties-image.png"},
                              {MediaKind::text, false, "properties-text.png"}};
    // Each kind gets its own model and window, so no row left from one kind can satisfy the next.
    // A failed ASSERT leaves the whole test, and the kinds after it are not tried.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        EditorModel model;
        // A start of 59.996 rounds to 60.00 seconds and has to carry into the minutes: 1:00.00,
        // not 0:60.00. Only the video gets thumbnails.
        TimelineClip clip = clipOf(c.kind, 1, 59.996, 4.5,
                                   c.kind == MediaKind::video ? solidThumbs(QColor(40, 120, 200)) : editor_model::ThumbStrip{});
        // A negative source start must read as 0:00.00 in the Trim in row, not as a negative time.
        clip.edit().sourceIn = -2;
        clip.edit().name = QStringLiteral("Harbour at dawn");
        model.setClips({clip});
        model.setSelected(clip->id);
        ViewWindow view(propertiesTab, withModel(model));
        ASSERT_TRUE(shown(view.find("propertiesColumn")));
        EXPECT_FALSE(shown(view.find("propertiesEmpty")));
        EXPECT_EQ(infoValue(view, "Start"), QStringLiteral("1:00.00"));
        EXPECT_EQ(infoValue(view, "Duration"), QStringLiteral("0:04.50"));
        // What counts is whether the row is found at all; for images and text it must not exist,
        // rather than exist and be hidden.
        EXPECT_EQ(view.find("infoRow_Trim in") != nullptr, c.trimIn);
        if (c.trimIn) {
            EXPECT_EQ(infoValue(view, "Trim in"), QStringLiteral("0:00.00"));
        }
        // Sections share the object name sectionTitle, so the search starts inside infoSection.
        EXPECT_EQ(textOf(findNamed(view.find("infoSection"), QStringLiteral("sectionTitle"))), QStringLiteral("Info"));
        view.save(c.picture);
    }
}

TEST(PropertiesTabView, WithTwoClipsSelectedTheHeaderNamesThePrimaryAndEditsReachOnlyIt) {
    EditorModel model;
    TimelineClip a = clipOf(MediaKind::video, 0, 0, 5);
    TimelineClip b = clipOf(MediaKind::video, 0, 5, 5);
    a.edit().name = QStringLiteral("First");
    b.edit().name = QStringLiteral("Second");
    model.setClips({a, b});
    model.selectOnly(a->id);
    model.toggleSelect(b->id);  // shift-click
    ASSERT_EQ(model.selectedIDs().size(), 2);
    // The test leaves open which of the two becomes primary; it asks the model and works out the
    // expected name and indexes from the answer.
    const bool firstIsPrimary = model.selected() == a->id;
    ViewWindow view(propertiesTab, withModel(model));
    EXPECT_EQ(textOf(view.find("headerName")), firstIsPrimary ? QStringLiteral("First") : QStringLiteral("Second"));
    auto* props = qvariant_cast<PropertiesController*>(QQmlProperty::read(view.root(), QStringLiteral("properties")));
    ASSERT_NE(props, nullptr);
    EXPECT_TRUE(props->setNumber(props->clipId(), QStringLiteral("rotation"), 33));
    // The list order is a, b: with a primary, index 0 must read 33 and index 1 keep 0; with b
    // primary, the other way round.
    EXPECT_EQ(model.clips()[firstIsPrimary ? 0 : 1]->rotation, 33);
    EXPECT_EQ(model.clips()[firstIsPrimary ? 1 : 0]->rotation, 0);
}

TEST(InspectorHeaderView, TileFollowsKindAndThumbnails) {
    EditorModel model;
    const auto thumbs = solidThumbs(Qt::blue);
    // Text and audio carry thumbnails here: their tiles must go by kind and leave the pictures
    // unused, while the video starts without any.
    TimelineClip text = clipOf(MediaKind::text, 2, 0, 3, thumbs);
    TimelineClip audio = clipOf(MediaKind::audio, 0, 0, 2.5, thumbs);
    TimelineClip video = clipOf(MediaKind::video, 0, 0, 5);
    model.setClips({text, audio, video});
    ViewWindow view(propertiesTab, withModel(model));

    model.setSelected(text->id);
    view.settle();
    EXPECT_TRUE(shown(view.find("headerTileText")));
    EXPECT_EQ(textOf(view.find("headerTileText")), QStringLiteral("Aa"));
    EXPECT_FALSE(shown(view.find("headerTileThumbnail")));
    // Track indexes count from 0 and labels from 1: text on track 2 reads V3, and the audio below
    // on track 0 reads A1.
    EXPECT_EQ(textOf(view.find("headerSummary")), QStringLiteral("Text  \u00B7  V3  \u00B7  0:03.00"));

    model.setSelected(audio->id);
    view.settle();
    EXPECT_TRUE(shown(view.find("headerTileSymbol")));
    EXPECT_EQ(view.find("headerTileSymbol")->property("name").toString(), QStringLiteral("waveform"));
    EXPECT_FALSE(shown(view.find("headerTileThumbnail")));
    EXPECT_EQ(textOf(view.find("headerSummary")), QStringLiteral("Audio  \u00B7  A1  \u00B7  0:02.50"));

    model.setSelected(video->id);
    view.settle();
    EXPECT_EQ(view.find("headerTileSymbol")->property("name").toString(), QStringLiteral("film"));
    EXPECT_TRUE(shown(view.find("headerTileSymbol")));
    EXPECT_EQ(textOf(view.find("headerSummary")), QStringLiteral("Video  \u00B7  V1  \u00B7  0:05.00"));

    // A thumbnail arriving later fills the tile.
    model.updateClip(video->id, [](TimelineClip& c) { c.edit().thumbs = solidThumbs(Qt::red, {64, 36}); });
    view.settle();
    EXPECT_FALSE(shown(view.find("headerTileSymbol")));
    QQuickItem* tile = view.find("headerTile");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->width(), 50);
    EXPECT_EQ(tile->height(), 32);
    const QImage picture = view.grabItem(tile);
    // A null image has no width, so the loops below would run zero times and the test would pass
    // without looking at a pixel.
    ASSERT_FALSE(picture.isNull());
    // Inside the rounded corners every pixel is the thumbnail's red.
    for (int x = 6; x < picture.width() - 6; x += 4) {
        // At one pixel per unit the 50 x 32 grab is sampled at x 6 to 42 and y 6 to 22 in steps of
        // 4, 50 points in all; the margin of 6 skips the rounded corners.
        for (int y = 6; y < picture.height() - 6; y += 4) {
            EXPECT_TRUE(redDominates(picture.pixel(x, y))) << x << "," << y;
        }
    }
}

TEST(InspectorHeaderView, AVeryLongNameStaysOnOneLine) {
    EditorModel model;
    TimelineClip clip = clipOf(MediaKind::video);
    clip.edit().name = QString(300, QLatin1Char('W'));
    model.setClips({clip});
    model.setSelected(clip->id);
    ViewWindow view(propertiesTab, withModel(model));
    QQuickItem* name = view.find("headerName");
    QQuickItem* summary = view.find("headerSummary");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("lineCount").toInt(), 1);
    // Both right edges are mapped to the scene because an item's own x is relative to its parent
    // and the name does not sit directly in the root. The half unit absorbs fractional layout.
    EXPECT_LE(name->mapRectToScene(QRectF(0, 0, name->width(), name->height())).right(),
              view.root()->mapRectToScene(QRectF(0, 0, view.root()->width(), 1)).right() + 0.5);
    EXPECT_LT(name->height(), 2 * summary->height() + 4);
    EXPECT_EQ(view.find("headerTile")->width(), 50);
    EXPECT_EQ(view.find("headerTile")->height(), 32);
}

// The action is written inside the section, so parent there is the Column, and runs on the root
// counts the calls.
const QByteArray sections = R"(
import QtQuick
import Kestrova.Inspectors
Column {
    property int runs: 0
    InspectorSection {
        objectName: "plain"
        title: "Plain"
        symbol: ""
    }
    InspectorSection {
        objectName: "withAction"
        title: "Transform"
        symbol: "move.3d"
        actionLabel: "Reset"
        action: function() { parent.runs += 1 }
    }
}
)";

TEST(InspectorSectionView, SymbolAndActionShowOnlyWhenGiven) {
    ViewWindow view(sections);
    QQuickItem* plain = view.find("plain");
    QQuickItem* withAction = view.find("withAction");
    ASSERT_TRUE(plain && withAction);
    QQuickItem* plainTitle = findNamed(plain, QStringLiteral("sectionTitle"));
    ASSERT_NE(plainTitle, nullptr);
    EXPECT_EQ(plainTitle->x(), 0) << "no symbol: the title starts at the leading edge";
    EXPECT_FALSE(shown(findNamed(plain, QStringLiteral("sectionSymbol"))));
    EXPECT_FALSE(shown(findNamed(plain, QStringLiteral("sectionAction"))));

    QQuickItem* title = findNamed(withAction, QStringLiteral("sectionTitle"));
    EXPECT_GT(title->x(), 14);
    QQuickItem* button = findNamed(withAction, QStringLiteral("sectionAction"));
    ASSERT_TRUE(shown(button));
    view.click(button);
    EXPECT_EQ(view.root()->property("runs").toInt(), 1);
    // A second click shows that the action stays connected after it has run once.
    view.click(button);
    EXPECT_EQ(view.root()->property("runs").toInt(), 2);
}

}  // namespace
}  // namespace kestrova::inspectors
