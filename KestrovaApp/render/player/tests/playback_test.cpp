/*
 * Runs CompositionPlayer on timelines of one numbered clip and checks which frames it presents,
 * what time it reports, and what happens when media is missing or the player is destroyed early. A
 * frame is identified either by the index the player attaches to it or by the squares read back
 * from its picture. Tests that need exact times step a ManualClock and turn the event loop through
 * waitUntil so that frames can arrive; the others run on the player's default clock. Tests that
 * damage a file use their own in a temporary folder, because the numbered clip is shared by the
 * whole process.
 */
#include "player_fixture.hpp"
#include "render/player/layer_reader.hpp"
#include "ve_core/log.hpp"

#include <QFile>

#include <filesystem>
#include <vector>

namespace kestrova::render::testing {
namespace {

// The clip starts at 0 and fills the ten seconds, so timeline time n/30 shows source frame n. Null
// when the build fails.
std::shared_ptr<const BuiltComposition> numberedTimeline() {
    ClipTimeline timeline(numberedClip());
    timeline.clip(0, 10);
    return timeline.build();
}

// Each step waits for its frame before the clock moves again, so no frame is overtaken and the
// dropped count has to stay 0.
TEST(PlayerPlayback, PresentsEveryFrameOnceInOrderOnItsClock) {
    auto clock = std::make_shared<ManualClock>();
    CompositionPlayer player(CompositionPlayer::Options{clock});
    player.replaceCurrentItem(numberedTimeline());
    ASSERT_EQ(seekAndRead(player, 1.0), 30);

    std::vector<std::int64_t> shown;
    // Connected after the seek has completed, so frame 30 is not in the list and 31 is its first
    // entry.
    QObject::connect(&player, &CompositionPlayer::frameReady,
                     [&](const VideoFrameHandle& frame) { shown.push_back(frame->index); });
    player.play();
    for (int n = 31; n < 120; ++n) {
        clock->advance(1.0 / 30.0);
        ASSERT_TRUE(waitUntil([&] { return !shown.empty() && shown.back() == n; })) << n;
    }
    // Three seconds of clock from 1.0.
    clock->advance(1.0 / 30.0);
    // The loop makes 89 steps, for frames 31 to 119, and the step above is the 90th: 1.0 + 90/30 =
    // 4.0. The event loop is not turned after it, so the checks below still expect 119 as the
    // newest frame.
    EXPECT_NEAR(player.currentTime(), 4.0, 1e-9);

    std::vector<std::int64_t> expected;
    for (int n = 31; n < 120; ++n) expected.push_back(n);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(player.droppedFrames(), 0);
    EXPECT_EQ(shownIndex(player), 119);
}

TEST(PlayerPlayback, WithoutSoundTheMonotonicClockKeepsTime) {
    CompositionPlayer player;
    player.replaceCurrentItem(numberedTimeline());
    ASSERT_EQ(seekAndRead(player, 2.0), 60);
    const double before = player.currentTime();
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const auto beforePlay = Clock::now();
    player.play();
    const auto afterPlay = Clock::now();
    // The condition never holds, so this turns the event loop for the whole second while the
    // player runs.
    waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    const auto beforeRead = Clock::now();
    const double advanced = player.currentTime() - before;
    const auto afterRead = Clock::now();
    player.pause();
    // The time it kept lies between the shortest and the longest span the wall
    // clock allows, however the machine stretched them (a frame either way).
    EXPECT_GE(advanced, seconds(beforeRead - afterPlay) - 0.04);
    // 0.04 s is a little more than one frame of 1/30 s.
    EXPECT_LE(advanced, seconds(afterRead - beforePlay) + 0.04);
}

TEST(PlayerPlayback, HoldsTheLastFrameAtTheEnd) {
    auto clock = std::make_shared<ManualClock>();
    CompositionPlayer player(CompositionPlayer::Options{clock});
    player.replaceCurrentItem(numberedTimeline());
    // 9.9 s is 5940 ticks; at 20 ticks a frame that is frame 297, two before the last.
    ASSERT_EQ(seekAndRead(player, 9.9), 297);
    player.play();
    // The clock would reach 14.9 s, but the time has to stop at the duration, with frame 299 still
    // showing.
    clock->advance(5);
    ASSERT_TRUE(waitUntil([&] { return shownIndex(player) == 299; }));
    EXPECT_DOUBLE_EQ(player.currentTime(), 10.0);
    EXPECT_DOUBLE_EQ(player.duration(), 10.0);
}

TEST(PlayerPlayback, ASeekWhilePlayingGoesOnPlayingFromTheNewTime) {
    auto clock = std::make_shared<ManualClock>();
    CompositionPlayer player(CompositionPlayer::Options{clock});
    player.replaceCurrentItem(numberedTimeline());
    player.play();
    // The manual clock stands still however long the seek takes, so only the half second added
    // below moves the time on from 5.0.
    ASSERT_EQ(seekAndRead(player, 5.0), 150);
    clock->advance(0.5);
    EXPECT_NEAR(player.currentTime(), 5.5, 1e-9);
    EXPECT_EQ(player.rate(), 1.0);
}

TEST(PlayerFailures, AMissingFileLeavesItsLayerOutAndLogsOnce) {
    QTemporaryDir dir;
    const std::string copy = QDir(dir.path()).filePath(QStringLiteral("gone.mp4")).toStdString();
    ASSERT_TRUE(QFile::copy(QString::fromStdString(numberedClip()), QString::fromStdString(copy)));
    ClipTimeline timeline(copy);
    timeline.clip(0, 10);
    auto built = timeline.build();
    ASSERT_TRUE(built);
    // Removed after the build, which is given a file probe, so the timeline is valid and the
    // player meets the missing file itself.
    std::filesystem::remove(copy);

    // Capturing starts before the player exists, so a line logged at its first attempt to read the
    // file is counted.
    ve_core::log::Capture capture;
    auto clock = std::make_shared<ManualClock>();
    CompositionPlayer player(CompositionPlayer::Options{clock});
    player.replaceCurrentItem(built);
    std::optional<bool> finished;
    player.seek(ticksAt(1.0), [&](bool f) { finished = f; });
    // Either result will do; the test only needs the seek to have answered before it plays.
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    player.play();
    for (int i = 0; i < 10; ++i) {
        clock->advance(1.0 / 30.0);
        // This does not wait for a particular frame, so some may be skipped. Ten steps lead to
        // 1.333 s, frame 40, and the wait below accepts 35 or later.
        waitUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waitUntil([&] { return player.latestFrame() && player.latestFrame()->index >= 35; }));
    int lines = 0;
    for (const auto& r : capture.records()) {
        // ClipTimeline names its media numbered.mp4, so the name matched here has to come from the
        // file's path.
        if (r.message.starts_with("[preview] cannot play gone.mp4: ")) ++lines;
    }
    EXPECT_EQ(lines, 1);
    // The layer is gone: the canvas shows its black background.
    const QImage image = player.latestFrame()->image();
    EXPECT_EQ(qGray(image.pixel(320, 180)), 0);
    EXPECT_EQ(qGray(image.pixel(20, 20)), 0);
}

TEST(PlayerFailures, AFileDeletedDuringPlaybackLeavesItsLayerAndPlaybackGoesOn) {
    QTemporaryDir dir;
    const std::string copy = QDir(dir.path()).filePath(QStringLiteral("removed.mp4")).toStdString();
    ASSERT_TRUE(QFile::copy(QString::fromStdString(numberedClip()), QString::fromStdString(copy)));
    ClipTimeline timeline(copy);
    timeline.clip(0, 10);
    auto built = timeline.build();
    ASSERT_TRUE(built);

    ve_core::log::Capture capture;
    auto clock = std::make_shared<ManualClock>();
    CompositionPlayer player(CompositionPlayer::Options{clock});
    player.replaceCurrentItem(built);
    ASSERT_EQ(seekAndRead(player, 1.0), 30);
    player.play();
    // The frame at 1.0 has already been read from the file, so the loss comes in the middle of
    // playback.
    std::filesystem::remove(copy);
    for (int n = 31; n < 80; ++n) {
        clock->advance(1.0 / 30.0);
        // Compares the index carried by the frame, not shownIndex: with the layer left out there
        // are no squares to read.
        ASSERT_TRUE(waitUntil([&] { return player.latestFrame() && player.latestFrame()->index == n; })) << n;
    }
    const QImage image = player.latestFrame()->image();
    EXPECT_EQ(qGray(image.pixel(320, 180)), 0);
    int lines = 0;
    for (const auto& r : capture.records()) {
        if (r.message.starts_with("[preview] cannot play removed.mp4: ")) ++lines;
    }
    EXPECT_EQ(lines, 1);
    // Frames 31 to 79 take 49 steps, so the clock has kept its pace without the file.
    EXPECT_NEAR(player.currentTime(), 1.0 + 49.0 / 30.0, 1e-9);
}

TEST(PlayerFailures, ACutFilePlaysWhatItHolds) {
    QTemporaryDir dir;
    const std::string cut = QDir(dir.path()).filePath(QStringLiteral("cut.mp4")).toStdString();
    // The index at the front, so the first half of the bytes holds the first frames.
    mediakit::fixtures::Video v;
    // Four seconds at 30 fps make 120 frames, with key frames at 0 and 60.
    v.width = 640;
    v.height = 360;
    v.fps = 30;
    v.seconds = 4;
    v.key_frame_every = 60;
    v.b_frames = 2;
    v.picture = mediakit::fixtures::Picture::IndexSquares;
    v.index_at_front = true;
    ASSERT_EQ(mediakit::fixtures::write_video(cut, v), "");
    const std::string bytes = mediakit::fixtures::read_bytes(cut);
    ASSERT_TRUE(mediakit::fixtures::write_bytes(cut, bytes.substr(0, bytes.size() / 2)));

    // The media length is passed because ClipTimeline otherwise assumes 10 s.
    ClipTimeline timeline(cut, 4);
    timeline.clip(0, 4);
    auto built = timeline.build();
    ASSERT_TRUE(built);
    CompositionPlayer player;
    player.replaceCurrentItem(built);
    EXPECT_EQ(seekAndRead(player, 0.5), 15);
    // Past what the bytes hold, the last picture read stays or the layer is left out;
    // either way the player answers.
    EXPECT_NE(seekAndRead(player, 3.5), -2);
}

TEST(PlayerLife, DestroyedDuringASeekOrPlaybackWithoutCallingBack) {
    // Declared outside the blocks, so a completion that ran after its player was gone would still
    // have a live counter to raise.
    int calls = 0;
    {
        CompositionPlayer player;
        player.replaceCurrentItem(numberedTimeline());
        player.seek(ticksAt(7.3), [&](bool) { ++calls; });
    }
    {
        // No callback is counted here; the block checks that a player can be destroyed in the
        // middle of playback.
        CompositionPlayer player;
        player.replaceCurrentItem(numberedTimeline());
        player.play();
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    // Delivers events still queued by either player, so that a late completion would show up in
    // the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kestrova::render::testing
