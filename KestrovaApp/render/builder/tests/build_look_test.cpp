/*
 * Checks the part of a composition that says how frames are drawn: background, captions,
 * instructions and whether the plain, look or transition kind is needed. The tests change a field
 * on a Timeline, build it and read look->video. The last test compares tracks between builds,
 * because a changed look may be put on existing tracks just as long as the track structure stays
 * the same.
 */
#include "support/timeline_fixture.hpp"

#include "editor_model/session/composition_keys.hpp"

#include <gtest/gtest.h>

namespace kestrova::render::testing {
namespace {

TEST(CompositionLook, AudioOnlyTimelineHasAnEmptyVideoTrackAndOneEmptyInstruction) {
    Timeline t;
    t.clip(t.sound("s.wav", 10), "S", 0, 4);
    auto r = t.build();
    const BuiltComposition& b = built(r);
    ASSERT_EQ(b.composition->tracks.size(), 2u);
    // The video track comes first even with no pictures to carry, so the sound is the second
    // track.
    EXPECT_EQ(b.composition->tracks[0].type, MediaType::video);
    EXPECT_TRUE(b.composition->tracks[0].segments.empty());
    EXPECT_EQ(b.look->video->kind, VideoCompositionKind::plain);
    ASSERT_EQ(b.look->video->instructions.size(), 1u);
    EXPECT_TRUE(b.look->video->instructions[0].clips.empty());
    EXPECT_EQ(b.look->video->frameDuration, (MediaTime{1, 30}));
}

TEST(CompositionLook, CaptionsOnlyInExport) {
    Timeline t;
    t.clip(t.sound("s.wav", 10), "S", 0, 4);
    t.text(3, 5).posX = 0.5;
    auto exported = t.build(true);
    const BuiltComposition& e = built(exported);
    EXPECT_EQ(e.look->video->kind, VideoCompositionKind::look);
    // The text runs from 3 s for 5 s and so ends at 8 s. Apart from a sound there is nothing else
    // here, so it is the caption that turns the kind into a look.
    ASSERT_EQ(e.look->video->texts.size(), 1u);
    EXPECT_EQ(e.look->video->texts[0].start, 3);
    EXPECT_EQ(e.look->video->texts[0].end, 8);
    EXPECT_EQ(e.look->video->texts[0].picture.topLeft, QPoint(50, 7));

    auto preview = t.build(false);
    EXPECT_TRUE(built(preview).look->video->texts.empty());
    EXPECT_EQ(built(preview).look->video->kind, VideoCompositionKind::plain);
}

TEST(CompositionLook, DurationCountsTextClips) {
    Timeline t;
    t.clip(t.video("a.mp4", 10), "A", 0, 5);
    t.text(3, 5);
    auto r = t.build();
    EXPECT_EQ(built(r).composition->duration, MediaTime::fromSeconds(8));
    // The video ends at 5 s but the text at 3 + 5 = 8 s, and the instructions have to reach that
    // later end.
    EXPECT_EQ(built(r).look->video->instructions.back().end, 8);
}

TEST(CompositionLook, BackgroundColourTable) {
    // Eight digits are read with alpha last, so "#FF000000" is a fully transparent red, whereas
    // QColor's own parser takes alpha first. Text of the wrong length or that is no colour becomes
    // opaque black.
    struct Case {
        const char* text;
        QColor colour;
    } cases[] = {
        {"#FF000000", QColor::fromRgbF(1, 0, 0, 0)},
        {"#12345", QColor(0, 0, 0, 255)},
        {"#336699", QColor(0x33, 0x66, 0x99, 255)},
        {"not a colour", QColor(0, 0, 0, 255)},
    };
    for (const auto& c : cases) {
        Timeline t;
        t.clip(t.video("a.mp4", 10), "A", 0, 5);
        t.snap.bgColor = c.text;
        auto r = t.build();
        EXPECT_EQ(built(r).look->video->background.rgba(), c.colour.rgba()) << c.text;
        EXPECT_EQ(built(r).look->video->background.alpha(), c.colour.alpha()) << c.text;
    }
}

TEST(CompositionLook, LookupLeadsBoundariesByATenthOfAMillisecond) {
    Timeline t;
    const auto a = t.video("a.mp4", 10), b = t.video("b.mp4", 10);
    t.clip(a, "FIRST", 2, 3);
    t.clip(b, "SECOND", 5, 3);
    auto r = t.build();
    const VideoComposition& v = *built(r).look->video;
    // The lookup adds 0.0001 s to the time asked for: 4.9998 still falls before the cut at 5,
    // while 4.9999 reaches it and gets the second clip.
    ASSERT_NE(v.instructionAt(4.9998), nullptr);
    EXPECT_EQ(v.instructionAt(4.9998)->clips.at(0).clip->name, "FIRST");
    EXPECT_EQ(v.instructionAt(4.9999)->clips.at(0).clip->name, "SECOND");
    // The gap before the first clip has an instruction without clips, and a time past the end gets
    // the last instruction, so neither gives null.
    EXPECT_TRUE(v.instructionAt(0)->clips.empty());
    EXPECT_EQ(v.instructionAt(100), &v.instructions.back());
}

TEST(CompositionLook, AClipNeedsALookWhenAFieldLeavesItsNeutralValue) {
    // Values within a small tolerance count as neutral, such as opacity 0.9995 or blur 0.01. A
    // fade needs both a kind and a length to count.
    struct Case {
        const char* name;
        void (*edit)(editor_model::TimelineClipFields&);
        bool look;
    } cases[] = {
        {"neutral", [](auto&) {}, false},
        {"opacity", [](auto& f) { f.opacity = 0.5; }, true},
        {"almost opaque", [](auto& f) { f.opacity = 0.9995; }, false},
        {"small blur", [](auto& f) { f.blur = 0.01; }, false},
        {"crop", [](auto& f) { f.cropTop = 0.1; }, true},
        {"fade out", [](auto& f) {
             f.transOutKind = "fade";
             f.transOutDur = 1;
         }, true},
        {"fade of no length", [](auto& f) { f.transInKind = "fade"; }, false},
    };
    for (const auto& c : cases) {
        Timeline t;
        c.edit(t.clip(t.video("a.mp4", 10), "A", 0, 5));
        auto r = t.build();
        EXPECT_EQ(built(r).look->video->kind, c.look ? VideoCompositionKind::look : VideoCompositionKind::plain)
            << c.name;
        EXPECT_EQ(built(r).look->video->instructions.at(0).clips.at(0).needsLook, c.look) << c.name;
    }
}

TEST(CompositionLook, StructureHoldsOverLookChangesButNotOverANewDissolve) {
    Timeline t;
    const auto a = t.video("a.mp4", 30), b = t.video("b.mp4", 30);
    t.clip(a, "A", 0, 5);
    t.clip(b, "B", 5, 5).sourceIn = 2;
    t.clip(t.sound("s.wav", 30), "S", 0, 5);
    auto base = t.build();

    Timeline faded = t;
    // The clips are indexed in the order of adding: 0 is A, 1 is B and 2 is the sound. Opacity and
    // volume change the look and the mix but not a segment.
    faded.snap.clips[0].edit().opacity = 0.4;
    faded.snap.clips[2].edit().volumeDb = -6;
    auto changedLook = faded.build();
    EXPECT_TRUE(sameStructure(*built(base).composition, *built(changedLook).composition));

    Timeline dissolving = t;
    // B touches A and has 2 s of material before its sourceIn, so the full 1 s dissolve takes
    // effect and moves B to a second track with an earlier start.
    auto& in = dissolving.snap.clips[1].edit();
    in.transInKind = "dissolve";
    in.transInDur = 1;
    auto changedTransition = dissolving.build();
    EXPECT_FALSE(sameStructure(*built(base).composition, *built(changedTransition).composition));

    // The editor's own structure key does not see the change, so only this test can
    // keep a look from landing on tracks it does not describe.
    auto structureKey = [](const Timeline& timeline) {
        editor_model::EditorModel model;
        model.setMedia(timeline.snap.media);
        model.setClips(timeline.snap.clips);
        return editor_model::CompositionKeys().structureKey(model);
    };
    EXPECT_EQ(structureKey(t), structureKey(dissolving));
}

}  // namespace
}  // namespace kestrova::render::testing
