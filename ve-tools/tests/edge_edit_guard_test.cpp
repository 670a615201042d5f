// Edits that would leave a clip unplayable are refused whole, and every frame
// that stays on the timeline keeps its time, whatever the speed.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/edit_run.hpp"
#include "support/sequence_builder.hpp"
#include "ve_tools/clip_ops/clip_piece.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::run_tool;
using testing::saved_form;
using testing::sequence_of;
using testing::video_clip;

// One refused edit: fixture fills a new builder, tool is run on the result, and text is the entire
// error expected. The name appears in failure messages so that a row can be found.
struct GuardCase {
    const char* name;
    std::function<void(SequenceBuilder&)> fixture;
    Tool tool;
    std::string text;
};

// The source starts half a second in, so there is a little room to slip back. A slip of -1 moves
// 0.5..4.5 to -0.5..3.5, past the start of the source.
void slipped_source(SequenceBuilder& b) {
    b.video("c1", 0, 4);
    b.sequence().video_clips.back().source_in = 0.5;
    b.sequence().video_clips.back().source_out = 4.5;
}

TEST(EdgeEditGuard, RefusedEditsNameTheClipAndChangeNothing) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // The expected figures follow from the fixtures. A start trim of -5 on 4s leaves -1s. A slide
    // of -3 from 2 starts at -1. 1e308 + 1e308 is beyond the range of a double and becomes
    // infinity. A slide of 2.5 eats the 2s neighbour down to -0.5s, and a roll of 1 uses up the
    // whole 1s of r. In the last six rows the tool's own number is refused, by field key, before
    // any clip is judged.
    const GuardCase cases[] = {
        {"start edge past the end", [](auto& b) { b.video("c1", 0, 4); },
         RippleTrimParams{"c1", ClipType::Video, ClipEdge::Start, -5},
         "Edit refused: clip c1 would last -1.00s; a clip must last longer than 0s. Nothing was changed."},
        {"slide before zero", [](auto& b) { b.video("c1", 2, 2); }, SlideEditParams{"c1", ClipType::Video, -3},
         "Edit refused: clip c1 would start at -1.00s, before the start of the timeline. Nothing was changed."},
        {"slip before the source", slipped_source, SlipEditParams{"c1", ClipType::Video, -1},
         "Edit refused: clip c1 would play source -0.50s..3.50s; a source range must start at 0s or later and end "
         "after it starts. Nothing was changed."},
        {"overflow", [](auto& b) { b.video("c1", 0, 1e308); },
         RippleTrimParams{"c1", ClipType::Video, ClipEdge::End, 1e308},
         "Edit refused: clip c1 would hold a number that is not finite. Nothing was changed."},
        {"neighbour of a slide", [](auto& b) { b.video("n1", 0, 2).video("c1", 2, 2).video("n2", 4, 2); },
         SlideEditParams{"c1", ClipType::Video, 2.5},
         "Edit refused: clip n2 would last -0.50s; a clip must last longer than 0s. Nothing was changed."},
        {"clip shifted by a ripple",
         [](auto& b) {
             // c2 starts where c1 ends, so lengthening c1 by one second pushes c2 along. c2 is
             // only moved, yet it goes through the same check as the trimmed clip, and its
             // negative source start refuses the whole edit.
             b.video("c1", 0, 4).video("c2", 4, 1);
             b.sequence().video_clips.back().source_in = -1;  // loaded so; written once moved
         },
         RippleTrimParams{"c1", ClipType::Video, ClipEdge::End, 1},
         "Edit refused: clip c2 would play source -1.00s..1.00s; a source range must start at 0s or later and end "
         "after it starts. Nothing was changed."},
        {"linked audio of a trim", [](auto& b) { b.video("c1", 0, 5).audio("a1", 0, 2).link("c1", "a1"); },
         TrimClipParams{"c1", ClipType::Video, 3.0, std::nullopt},
         "Edit refused: clip a1 would last -1.00s; a clip must last longer than 0s. Nothing was changed."},
        {"right clip of a roll", [](auto& b) { b.audio("l", 0, 2).audio("r", 2, 1); },
         RollEditParams{"l", "r", ClipType::Audio, 1.0},
         "Edit refused: clip r would last 0.00s; a clip must last longer than 0s. Nothing was changed."},
        {"trim to nan", [](auto& b) { b.video("c1", 0, 4); }, TrimClipParams{"c1", ClipType::Video, std::nullopt, nan},
         "Invalid source_out: not a finite number"},
        {"trim in to inf", [](auto& b) { b.video("c1", 0, 4); }, TrimClipParams{"c1", ClipType::Video, inf, 1.0},
         "Invalid source_in: not a finite number"},
        {"extend to inf", [](auto& b) { b.video("c1", 0, 4); },
         ExtendEditParams{"c1", ClipType::Video, ClipEdge::End, inf}, "Invalid target_time: not a finite number"},
        {"roll by nan", [](auto& b) { b.video("c1", 0, 4); }, RollEditParams{"c1", "c1", ClipType::Video, nan},
         "Invalid delta: not a finite number"},
        {"ripple delete to nan", [](auto& b) { b.video("c1", 0, 4); },
         RippleDeleteParams{0, nan, std::nullopt, std::nullopt}, "Invalid end_time: not a finite number"},
        {"ripple delete from -inf", [](auto& b) { b.video("c1", 0, 4); },
         RippleDeleteParams{-inf, 2, std::nullopt, std::nullopt}, "Invalid start_time: not a finite number"},
    };
    for (const auto& c : cases) {
        SequenceBuilder b;
        c.fixture(b);
        TestContext t(b.build());
        // Taken from the whole project before the edit, to catch one that is half applied. In the
        // linked trim the video would still last a valid 2s; it must stay untouched because its
        // audio cannot follow.
        const auto before = saved_form(t.project);
        const auto r = run_tool(t, c.tool);
        EXPECT_EQ(r.error(), c.text) << c.name;
        EXPECT_EQ(saved_form(t.project), before) << c.name;
    }
}

// Source seconds are turned into timeline seconds by dividing by the speed, which zero does not
// allow. Such a clip counts as speed one: raising source_in from 0 to 1 moves the start from 0 to
// 1 and cuts the duration from 5 to 4.
TEST(EdgeEditGuard, StoppedClipTrimsAtFactorOne) {
    SequenceBuilder b;
    b.video("c1", 0, 5);
    b.sequence().video_clips.back().speed = 0;
    TestContext t(b.build());
    ASSERT_TRUE(run_tool(t, TrimClipParams{"c1", ClipType::Video, 1.0, std::nullopt}).success());
    EXPECT_DOUBLE_EQ(video_clip(t, "c1").timeline_start, 1.0);
    EXPECT_DOUBLE_EQ(video_clip(t, "c1").timeline_duration, 4.0);
}

// ---- every frame that stays keeps its time ---------------------------------

// A clip 2–8 on the timeline playing source 1..1 + 6·|speed|.
struct ClipUnderTest {
    ClipType kind;
    // A negative speed plays the source backwards, and its absolute value sets the rate. The
    // fixture applies it to video clips only, which is why the one audio case uses 1.
    double speed;
};

// An edit, and where a time of the result was on the original timeline.
struct EditUnderTest {
    const char* name;
    // Takes the clip type so that one edit can run on video and on audio. Edits that work on the
    // whole timeline ignore it.
    std::function<Tool(ClipType)> tool;
    // Maps a time after the edit to the time the same frame had before it. Where nothing is moved
    // along the timeline this is the identity.
    std::function<double(double)> original_time;
};

// The maps follow from what is cut out of the clip at 2..8. Removing 4..5.5 closes a gap of 1.5,
// so result time 5 was 6.5. Removing 1..3 takes the first second of the clip and moves the rest 2
// earlier. The kept spans 0..1, 3..4 and 6.5..9 land at 0..1, 1..2 and 2..4.5, hence offsets of 0,
// 2 and 4.5. Raising source_in from 1 to 3 costs 2 / |speed| seconds: one at speed 2, four at 0.5.
std::vector<EditUnderTest> edits() {
    const auto same = [](double t) { return t; };
    return {
        {"split", [](ClipType k) { return Tool(SplitClipParams{"c", k, 4.5}); }, same},
        {"razor", [](ClipType) { return Tool(RazorAllParams{3.25}); }, same},
        {"ripple delete inside",
         [](ClipType) { return Tool(RippleDeleteParams{4, 5.5, std::nullopt, std::nullopt}); },
         [](double t) { return t < 4 ? t : t + 1.5; }},
        {"ripple delete over the start",
         [](ClipType) { return Tool(RippleDeleteParams{1, 3, std::nullopt, std::nullopt}); },
         [](double t) { return t + 2; }},
        {"keep spans",
         [](ClipType) { return Tool(ApplyKeepSpansParams{{{0, 1}, {3, 4}, {6.5, 9}}}); },
         [](double t) { return t < 1 ? t : t < 2 ? t + 2 : t + 4.5; }},
        {"ripple trim end", [](ClipType k) { return Tool(RippleTrimParams{"c", k, ClipEdge::End, -1.5}); }, same},
        {"ripple trim start", [](ClipType k) { return Tool(RippleTrimParams{"c", k, ClipEdge::Start, -1.5}); },
         same},
        {"extend start", [](ClipType k) { return Tool(ExtendEditParams{"c", k, ClipEdge::Start, 3.0}); }, same},
        {"extend end", [](ClipType k) { return Tool(ExtendEditParams{"c", k, ClipEdge::End, 7.0}); }, same},
        {"trim source in", [](ClipType k) { return Tool(TrimClipParams{"c", k, 3.0, std::nullopt}); }, same},
    };
}

// Compares the source position of sample times in every piece with the position the original clip
// had at the matching old time. It works for either clip type because it reads just the shared
// timeline fields and the clip_ops helpers.
template <class Clip>
void expect_same_frames(const Clip& original, const std::vector<Clip>& result, const EditUnderTest& edit) {
    // Without this, an edit that removed the clip altogether would pass, since the loop would have
    // nothing to compare.
    ASSERT_FALSE(result.empty());
    for (const auto& piece : result) {
        for (int k = 0; k < 20; ++k) {
            // Samples the middle of 20 equal slices, so an edge is not hit. There two pieces meet
            // and a time could belong to either. A piece at 2 lasting 2s is sampled from 2.05 to
            // 3.95.
            const double t = piece.timeline_start + piece.timeline_duration * (k + 0.5) / 20;
            const double was = edit.original_time(t);
            // A sample that maps outside the old clip means the piece is too long or in the wrong
            // place, and comparing source positions there would prove nothing.
            ASSERT_GT(was, original.timeline_start) << edit.name;
            ASSERT_LT(was, clip_ops::clip_end(original)) << edit.name;
            // The tolerance covers rounding from the divisions and multiplications by speed; it is
            // far smaller than a frame.
            EXPECT_NEAR(clip_ops::source_position(piece, t), clip_ops::source_position(original, was), 1e-9)
                << edit.name << " at " << t;
        }
    }
}

TEST(SourceMapping, EveryRemainingFrameKeepsItsTimeForwardAndReversed) {
    // Speeds above, at and below one are covered, as are reversed clips, where source_in is played
    // last and a cut at the timeline start must therefore take from source_out.
    const ClipUnderTest clips[] = {{ClipType::Video, 2},  {ClipType::Video, 1},  {ClipType::Video, 0.5},
                                   {ClipType::Video, -1}, {ClipType::Video, -2}, {ClipType::Audio, 1}};
    for (const auto& clip : clips) {
        for (const auto& edit : edits()) {
            SCOPED_TRACE(std::string(edit.name) + ", speed " + std::to_string(clip.speed));
            SequenceBuilder b;
            const double factor = std::fabs(clip.speed);
            if (clip.kind == ClipType::Video) {
                b.video("c", 2, 6);
                auto& c = b.sequence().video_clips.back();
                c.speed = clip.speed;
                c.source_in = 1;
                // Keeps the source length equal to the timeline length times the rate: 1..13 at
                // speed 2, 1..4 at 0.5 and 1..7 at -1. With any other range the clip would not fit
                // its own duration.
                c.source_out = 1 + 6 * factor;
            } else {
                b.audio("c", 2, 6);
                auto& c = b.sequence().audio_clips.back();
                c.source_in = 1;
                c.source_out = 7;
            }
            TestContext t(b.build());
            // A copy, not a reference, because the edit below changes the sequence and the
            // original clip is needed for the comparison.
            const auto before = sequence_of(t);
            const auto r = run_tool(t, edit.tool(clip.kind));
            // The error is read only if the assertion fails, so a success, which holds none, does
            // not dereference an empty value.
            ASSERT_TRUE(r.success()) << *r.error();
            if (clip.kind == ClipType::Video) {
                expect_same_frames(before.video_clips.front(), sequence_of(t).video_clips, edit);
            } else {
                expect_same_frames(before.audio_clips.front(), sequence_of(t).audio_clips, edit);
            }
        }
    }
}

}  // namespace
}  // namespace ve_tools
