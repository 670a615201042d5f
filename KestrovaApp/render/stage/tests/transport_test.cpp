/*
 * Checks how transport commands move the playhead, the playing state and the player, by comparing
 * the session with the player's call log. The order in the log counts: a seek comes before play or
 * pause. Loops over cases call TearDown and SetUp at the end of each pass, which ends the session,
 * so the reference from open() must not be used after that.
 */
#include "render/transport/transport_controller.hpp"
#include "render/timecode.hpp"
#include "stage_session.hpp"

#include <cmath>
#include <limits>

namespace kestrova::render::testing {
namespace {

using Calls = std::vector<std::string>;

class Transport : public StageSession {};

TEST_F(Transport, SeekHoldsTheTimeWithinTheTimeline) {
    struct Case {
        double length;
        double input;
        double stored;
        const char* call;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ticks are 1/600 s, so 12.5 s is 7500 and 4.51 s is 2706. Negative input and NaN go to 0 and
    // input past the end goes to the length. With a length of 0 every input goes to 0, yet the
    // seek is still sent.
    const Case cases[] = {
        {12.5, -3, 0, "seek:0"},     {12.5, nan, 0, "seek:0"},       {12.5, 1e9, 12.5, "seek:7500"},
        {12.5, 4.51, 4.51, "seek:2706"}, {0, 5, 0, "seek:0"},        {0, -1, 0, "seek:0"},
        {0, nan, 0, "seek:0"},
    };
    for (const Case& c : cases) {
        auto& s = open(timelineOf(c.length), c.length > 0);
        s.setPlaying(true);
        player->calls.clear();
        TransportController(s).seekTo(c.input);
        EXPECT_DOUBLE_EQ(s.playhead(), c.stored) << c.length << " " << c.input;
        EXPECT_EQ(player->calls, Calls{c.call});
        EXPECT_TRUE(s.isPlaying());  // a seek never changes the playing state
        TearDown();
        SetUp();
    }
}

TEST_F(Transport, PlayNearTheEndStartsAgainFromTheBeginning) {
    struct Case {
        double playhead;
        double playheadAfter;
        Calls calls;
    };
    // The end at 10 s counts as reached 0.03 s before it but not 0.06 s before it, so 9.97 rewinds
    // and 9.94 plays on.
    const Case cases[] = {
        {9.97, 0, {"seek:0", "play"}},
        {9.94, 9.94, {"play"}},
        {10.0, 0, {"seek:0", "play"}},
    };
    for (const Case& c : cases) {
        auto& s = open(timelineOf(10), true);
        ASSERT_TRUE(s.hasComposition());
        // Moves the playhead without a call to the player: the log for 9.94 holds play alone.
        s.setPlayhead(c.playhead);
        TransportController(s).togglePlay();
        EXPECT_TRUE(s.isPlaying());
        EXPECT_DOUBLE_EQ(s.playhead(), c.playheadAfter) << c.playhead;
        EXPECT_EQ(player->calls, c.calls) << c.playhead;
        TransportController(s).togglePlay();
        EXPECT_FALSE(s.isPlaying());
        EXPECT_EQ(player->calls.back(), "pause");
        TearDown();
        SetUp();
    }
}

TEST_F(Transport, WithoutACompositionPlayOnlyFlipsThePlayingState) {
    auto& s = open(timelineOf(10), false);
    ASSERT_FALSE(s.hasComposition());
    s.setPlayhead(10);
    TransportController t(s);
    t.togglePlay();
    EXPECT_TRUE(s.isPlaying());
    EXPECT_DOUBLE_EQ(s.playhead(), 10);  // no rewind at the end
    t.togglePlay();
    EXPECT_FALSE(s.isPlaying());
    // Not even the pause is sent without a composition, whereas a jump sends its pause in both
    // cases.
    EXPECT_TRUE(player->calls.empty());
}

TEST_F(Transport, AppliesAPlaybackIntentWithoutRewinding) {
    for (const bool composition : {true, false}) {
        auto& s = open(timelineOf(12.5), composition);
        TransportController(s).applyPlayback(5, true);
        EXPECT_DOUBLE_EQ(s.playhead(), 5);
        EXPECT_TRUE(s.isPlaying());
        // 5 s is 3000 ticks. The seek goes out either way, play only with a composition.
        EXPECT_EQ(player->calls, composition ? (Calls{"seek:3000", "play"}) : (Calls{"seek:3000"}));
        player->calls.clear();
        // At the very end togglePlay would start again from 0 with a composition; here the given
        // time is kept.
        TransportController(s).applyPlayback(12.5, true);
        EXPECT_DOUBLE_EQ(s.playhead(), 12.5);
        TearDown();
        SetUp();
    }
}

TEST_F(Transport, JumpsAlwaysPause) {
    for (const bool composition : {true, false}) {
        auto& s = open(timelineOf(12.5), composition);
        TransportController t(s);
        s.setPlaying(true);
        t.jumpToEnd();
        EXPECT_DOUBLE_EQ(s.playhead(), 12.5);
        EXPECT_FALSE(s.isPlaying());
        EXPECT_EQ(t.currentTimeText(), "0:12.50");
        EXPECT_EQ(t.durationText(), "0:12.50");
        // The log holds the jump's calls alone, so setPlaying(true) above changed the session
        // without reaching the player.
        EXPECT_EQ(player->calls, (Calls{"seek:7500", "pause"}));
        player->calls.clear();
        s.setPlaying(true);
        t.jumpToStart();
        EXPECT_DOUBLE_EQ(s.playhead(), 0);
        EXPECT_FALSE(s.isPlaying());
        EXPECT_EQ(player->calls, (Calls{"seek:0", "pause"}));
        TearDown();
        SetUp();
    }
}

TEST_F(Transport, EmptyTimelineShowsZeroTimes) {
    auto& s = open(timelineOf(0), false);
    TransportController t(s);
    EXPECT_EQ(t.currentTimeText(), "0:00.00");
    EXPECT_EQ(t.durationText(), "0:00.00");
}

}  // namespace
}  // namespace kestrova::render::testing

namespace kestrova::render::testing {
namespace {

TEST(TransportTimes, RoundingCarriesIntoTheMinutes) {
    // 59999.5 hundredths round to 60000 before the minutes are split off; splitting first could
    // read 9:60.00.
    EXPECT_EQ(timecode(599.995), "10:00.00");
    EXPECT_EQ(timecode(12.5), "0:12.50");
}

}  // namespace
}  // namespace kestrova::render::testing
