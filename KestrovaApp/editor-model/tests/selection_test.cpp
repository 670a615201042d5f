/*
 * Builds an EditorModel from fixed clips and ids, then checks its defaults, its derived values and
 * the two kinds of selection it holds. The primary selection is one optional id and selectedIDs is
 * an ordered set; the setters change them separately, so the tests often put them out of step on
 * purpose. toggleSelect and selectOnly keep the two together, while isSelected and
 * selectionWithLinks read both by different rules.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova::editor_model {
namespace {

using testing::clipOn;
using testing::mediaItem;
using testing::SignalLog;

TEST(EditorModelState, NewModelHasTheDefaults) {
    EditorModel m;
    EXPECT_TRUE(m.media().isEmpty());
    EXPECT_TRUE(m.clips().isEmpty());
    EXPECT_TRUE(m.markers().isEmpty());
    EXPECT_FALSE(m.selected().has_value());
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    EXPECT_EQ(m.projWidth(), 1920);
    EXPECT_EQ(m.projHeight(), 1080);
    EXPECT_EQ(m.frameRate(), 30);
    EXPECT_EQ(m.bgColor(), "#000000");
    EXPECT_FALSE(m.dragging().has_value());
    EXPECT_DOUBLE_EQ(m.aspectRatio(), 1920.0 / 1080.0);
    EXPECT_EQ(m.duration(), 0);
    EXPECT_FALSE(m.isSelected(QUuid::createUuid()));
    EXPECT_TRUE(m.selectionWithLinks().isEmpty());
    EXPECT_FALSE(m.canUndo());
    EXPECT_FALSE(m.canRedo());
}

TEST(EditorModelState, ZeroHeightGivesSixteenByNine) {
    EditorModel m;
    m.setProjWidth(5);
    m.setProjHeight(0);
    // Dividing 5 by 0 would give infinity, so a height of zero has to bypass the division and
    // yield the fixed ratio.
    EXPECT_EQ(m.aspectRatio(), 16.0 / 9.0);
}

TEST(EditorModelState, DurationIsTheLatestClipEndOfAnyKind) {
    EditorModel m;
    // The video clip ends at 2 + 3 = 5 and the text clip at 1 + 10 = 11, so the later end wins
    // although that clip starts first.
    m.setClips({clipOn(MediaKind::video, 0, 2, 3), clipOn(MediaKind::text, 4, 1, 10)});
    EXPECT_EQ(m.duration(), 11);
}

TEST(EditorModelState, SettersSignalOnlyRealChanges) {
    EditorModel m;
    SignalLog log(m);
    m.setProjWidth(1920);
    m.setBgColor(QStringLiteral("#000000"));
    // Both values equal the defaults, so neither call may signal.
    EXPECT_EQ(log.canvas, 0);
    m.setProjWidth(1280);
    m.setFrameRate(25);
    EXPECT_EQ(log.canvas, 2);
    m.setMarkers({TimelineMarker{QUuid::createUuid(), 1, QStringLiteral("A"), QStringLiteral("#F97316")}});
    EXPECT_EQ(log.markers, 1);
}

TEST(Selection, ToggleTwiceEmptiesBoth) {
    EditorModel m;
    const QUuid a = QUuid::createUuid();
    m.toggleSelect(a);
    EXPECT_EQ(m.selected(), a);
    EXPECT_EQ(m.selectedIDs(), OrderedIdSet({a}));
    m.toggleSelect(a);
    EXPECT_FALSE(m.selected().has_value());
    EXPECT_TRUE(m.selectedIDs().isEmpty());
}

TEST(Selection, ToggleKeepsAnotherPrimaryAndFallsBackToTheEarliestLeft) {
    EditorModel m;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    m.setSelectedIDs({a, b});
    m.setSelected(b);
    // Removing a member that is not primary leaves the primary where it was.
    m.toggleSelect(a);
    EXPECT_EQ(m.selected(), b);
    // Insertion order decides the fallback: the set is now b, a, and adding c makes it b, a, c.
    // Removing c falls back to b, then removing b falls back to a.
    m.toggleSelect(a);  // back in, after b
    m.toggleSelect(c);
    EXPECT_EQ(m.selected(), c);
    m.toggleSelect(c);
    EXPECT_EQ(m.selected(), b) << "the earliest inserted member left";
    m.toggleSelect(b);
    EXPECT_EQ(m.selected(), a);
}

TEST(Selection, SelectOnlyAndIsSelected) {
    EditorModel m;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    m.setSelectedIDs({a, b});
    m.selectOnly(b);
    EXPECT_EQ(m.selected(), b);
    EXPECT_EQ(m.selectedIDs(), OrderedIdSet({b}));
    EXPECT_FALSE(m.isSelected(a));
    m.setSelectedIDs({});
    EXPECT_TRUE(m.isSelected(b)) << "the primary selection alone counts";
}

TEST(Selection, WithLinksAddsPartnersAndDropsDeletedClips) {
    EditorModel m;
    const QString link = QStringLiteral("L1");
    const TimelineClip video = clipOn(MediaKind::video, 0, 0, 5, link);
    const TimelineClip audio = clipOn(MediaKind::audio, 0, 0, 5, link);
    const TimelineClip other = clipOn(MediaKind::video, 1, 0, 5);
    m.setClips({video, other, audio});

    // The random id belongs to no clip and must drop out of the result, while the audio partner
    // joins through the shared link.
    m.setSelectedIDs({video->id, QUuid::createUuid()});
    EXPECT_EQ(m.selectionWithLinks(), OrderedIdSet({video->id, audio->id}));

    // With the set empty, the primary selection is the starting point instead.
    m.setSelectedIDs({});
    m.setSelected(audio->id);
    EXPECT_EQ(m.selectionWithLinks(), OrderedIdSet({video->id, audio->id}));

    // The audio clip is still primary here, but a set that is not empty takes precedence, so
    // neither it nor its partner appears.
    m.setSelectedIDs({other->id});
    EXPECT_EQ(m.selectionWithLinks(), OrderedIdSet({other->id}));
}

TEST(Selection, AddClipMakesTheNewClipPrimaryButDeletionUsesTheOlderSet) {
    EditorModel m;
    const MediaItem image = mediaItem(MediaKind::image, 5);
    m.setMedia({image});
    const TimelineClip a = clipOn(MediaKind::video, 3, 0, 5);
    m.setClips({a});
    m.setSelectedIDs({a->id});
    ASSERT_TRUE(m.addClip(image.id, 0, 0));
    const QUuid added = m.clips().back()->id;
    EXPECT_EQ(m.selected(), added);
    EXPECT_TRUE(m.isSelected(a->id));
    EXPECT_TRUE(m.isSelected(added));
    // addClip moves only the primary and leaves the set at the old clip, so the new clip counts as
    // selected yet is not in this result.
    EXPECT_EQ(m.selectionWithLinks(), OrderedIdSet({a->id}));
}

}  // namespace
}  // namespace kestrova::editor_model
