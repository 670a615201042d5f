/*
 * Checks that a seek shows the right frame, whatever was shown before it and wherever the clip is
 * placed. The PlayerSeek tests share a fixture that builds the numbered timeline and a new player
 * for each test, then compare the index read from the picture with the expected one. The last test
 * uses LayerReader directly to bound how much a seek decodes.
 */
#include "player_fixture.hpp"
#include "render/player/layer_reader.hpp"

#include <random>
#include <vector>

namespace kestrova::render::testing {
namespace {

struct SeekCase {
    double seconds;
    int frame;
};

// Times become ticks of 1/600 s, 20 to a frame: 1.9833 rounds to 1190 ticks, which is 59.5 frames
// and so frame 59.
const SeekCase kSeeks[] = {
    {0, 0}, {0.7, 21}, {1.0, 30}, {1.9833, 59}, {2.0, 60}, {4.51, 135}, {9.9667, 299},
};

class PlayerSeek : public ::testing::Test {
protected:
    void SetUp() override {
        ClipTimeline timeline(numberedClip());
        timeline.clip(0, 10);
        built = timeline.build();
        // A fatal failure in SetUp keeps GoogleTest from running the test body without a timeline.
        ASSERT_TRUE(built);
        player.replaceCurrentItem(built);
    }
    std::shared_ptr<const BuiltComposition> built;
    CompositionPlayer player;
};

TEST_F(PlayerSeek, LandsOnTheFrameOfEachTime) {
    for (const SeekCase& c : kSeeks) EXPECT_EQ(seekAndRead(player, c.seconds), c.frame) << c.seconds;
}

TEST_F(PlayerSeek, LandsOnTheSameFramesAfterSeekingBackwards) {
    for (const SeekCase& c : kSeeks) {
        // Starting from frame 270 makes each seek go backwards, except the last one in the table.
        ASSERT_EQ(seekAndRead(player, 9.0), 270);
        EXPECT_EQ(seekAndRead(player, c.seconds), c.frame) << c.seconds;
    }
}

TEST_F(PlayerSeek, LandsOnTheFrameAfterManyRandomSeeks) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> frame(0, 299);
    for (int i = 0; i < 20; ++i) {
        // For n = 100 the time is 2007 ticks, 7 ticks into the frame's 20, so rounding cannot move
        // it to a neighbour.
        const int n = frame(random);
        // A time inside the frame, rounded to the tick grid as every time is.
        const double t = (n * 20 + 7) / 600.0;
        EXPECT_EQ(seekAndRead(player, t), n) << t;
    }
    for (const SeekCase& c : kSeeks) EXPECT_EQ(seekAndRead(player, c.seconds), c.frame) << c.seconds;
}

// Both seeks are issued before the event loop turns. The older one must still complete, with
// false, and before the newer one.
TEST_F(PlayerSeek, NewerSeekSupersedesAnOlderOne) {
    std::vector<std::pair<int, bool>> completions;
    player.seek(ticksAt(4.51), [&](bool f) { completions.push_back({1, f}); });
    player.seek(ticksAt(0.7), [&](bool f) { completions.push_back({2, f}); });
    ASSERT_TRUE(waitUntil([&] { return completions.size() == 2; }));
    EXPECT_EQ(completions[0], std::make_pair(1, false));
    EXPECT_EQ(completions[1], std::make_pair(2, true));
    EXPECT_EQ(shownIndex(player), 21);
}

TEST(PlayerPlacement, MapsTimelineTimeThroughTheClipsPlacement) {
    struct Placement {
        double start;
        double sourceIn;
        double speed;
        double at;
        int frame;
    };
    // The source time is sourceIn + (at - start) * speed: 2.5 + 2.0 gives 4.5 s, frame 135, and
    // 1.0 * 2.0 gives 2.0 s, frame 60.
    const Placement cases[] = {
        {1.0, 2.5, 1.0, 3.0, 135},
        {0.0, 0.0, 2.0, 1.0, 60},
    };
    for (const Placement& c : cases) {
        ClipTimeline timeline(numberedClip());
        // Has to be a reference, since the edits below must reach the snapshot that build() reads.
        auto& clip = timeline.clip(c.start, 3);
        clip.sourceIn = c.sourceIn;
        clip.speed = c.speed;
        auto built = timeline.build();
        ASSERT_TRUE(built);
        CompositionPlayer player;
        player.replaceCurrentItem(built);
        EXPECT_EQ(seekAndRead(player, c.at), c.frame) << c.start << " " << c.speed;
    }
}

// Frames 240 to 285 are 46, so the limit of 60 leaves some room for reading ahead, while decoding
// from the file's start would take 286.
TEST(PlayerSeekCost, SeeksToTheKeyFrameBeforeTheTimeNotTheFileStart) {
    LayerReader reader;
    auto far = reader.frameAt(numberedClip(), 9.5);
    ASSERT_TRUE(far.has_value());
    // Key frames every 60 frames: reaching frame 285 decodes from frame 240 on.
    EXPECT_LE(reader.stats().decodedFrames, 60);
    EXPECT_EQ(reader.stats().seeks, 1);
}

}  // namespace
}  // namespace kestrova::render::testing
