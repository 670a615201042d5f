/*
 * Records synthetic frames through the writer queue into a temporary folder and reads the files
 * back, so the checks concern the finished clip rather than the encoder's settings. A shared
 * helper drives the queue in its normal order: wait until it is ready, append the next frame
 * number, finish, wait for the answer. Other tests leave that path to cover refused frames, a
 * queue destroyed before its file is complete, and odd frame sizes.
 */
#include "demos/webpage/video_clip_presets.hpp"
#include "demos/webpage/video_file_writer_queue.hpp"
#include "mediakit/frame_grabber.hpp"
#include "support/clip_reader.hpp"
#include "support/page_harness.hpp"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;
using mediakit::MediaResult;

// Neighbouring frames must be easy to tell apart: red and green move by 4 a frame, blue by 37
// before wrapping. Frame 10 is (40, 215, 114), since 370 % 256 = 114.
QColor frameColour(int i) { return QColor((i * 4) % 256, 255 - (i * 4) % 256, (i * 37) % 256); }

QImage colourFrame(int i, QSize size = {1280, 720}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(frameColour(i));
    return image;
}

// Unrelated neighbouring pixels leave the encoder almost nothing to predict, so its rate control
// decides the size of the file.
QImage noiseFrame(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Full alpha keeps every random colour valid, because a premultiplied channel may not
        // exceed its alpha.
        for (int x = 0; x < size.width(); ++x) line[x] = 0xFF000000u | (rng->generate() & 0xFFFFFFu);
    }
    return image;
}

// Appends every frame as soon as the queue is ready and waits for the finished file.
MediaResult<void> record(VideoFileWriterQueue& queue, int count, const std::function<QImage(int)>& frame) {
    // Frame numbers run from 0 without gaps. The 60 s limit applies to each frame, not to the
    // whole recording.
    for (int i = 0; i < count; ++i) {
        if (!testing::waitUntil([&] { return queue.readyForMoreData(); }, 60s)) {
            // The error kind shows which wait ran out: CannotEncode for a queue that never became
            // ready, CannotWrite for a finish that never answered. An error from append is passed
            // on unchanged.
            return ve_core::unexpected(mediakit::MediaError{mediakit::MediaErrorKind::CannotEncode});
        }
        auto appended = queue.append(frame(i), i);
        if (!appended.has_value()) return appended;
    }
    std::optional<MediaResult<void>> finished;
    bool onMainThread = false;
    queue.finish([&](MediaResult<void> r) {
        // The thread has to be read inside the callback, as the code after the wait could only see
        // its own.
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        finished = r;
    });
    if (!testing::waitUntil([&] { return finished.has_value(); }, 120s)) {
        return ve_core::unexpected(mediakit::MediaError{mediakit::MediaErrorKind::CannotWrite});
    }
    EXPECT_TRUE(onMainThread);
    return *finished;
}

// The numbers of a case must agree, because the test checks them separately: 60 frames at 12 a
// second last 5 s, and 90 at 30 last 3 s.
struct PresetCase {
    const char* name;
    mediakit::VideoWriterSettings (*preset)(std::string, QSize);
    int frames;
    AVRational rate;
    double duration;
};

class ClipPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(ClipPreset, FramesBecomeAnH264Mpeg4ClipAtTheirPresentationTimes) {
    const PresetCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("clip.mp4").toStdString();
    auto queue = VideoFileWriterQueue::create(c.preset(path, QSize(1280, 720)));
    ASSERT_TRUE(queue.has_value());
    auto recorded = record(**queue, c.frames, [](int i) { return colourFrame(i); });
    ASSERT_TRUE(recorded.has_value()) << recorded.error().text();

    testing::ClipFacts facts;
    ASSERT_TRUE(testing::readClip(path, facts));
    EXPECT_EQ(facts.videoStreams, 1);
    EXPECT_EQ(facts.audioStreams, 0);
    EXPECT_EQ(facts.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(facts.pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(facts.width, 1280);
    EXPECT_EQ(facts.height, 720);
    // Cross-multiplying compares the fractions exactly, so 24/2 would match 12/1.
    EXPECT_EQ(facts.frameRate.num * c.rate.den, c.rate.num * facts.frameRate.den);
    EXPECT_NEAR(facts.duration, c.duration, 0.0005);
    ASSERT_EQ(facts.presentationTimes.size(), static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) {
        // The inverted rate is the length of one frame: at 12/1, frame 5 is due at 5/12, about
        // 0.4167 s.
        EXPECT_NEAR(facts.presentationTimes[i], i * av_q2d(av_inv_q(c.rate)), 1e-6) << "frame " << i;
    }
    ASSERT_FALSE(facts.keyFrames.empty());
    EXPECT_EQ(facts.keyFrames.front(), 0);
    // A gap of 24 frames is 2 s at 12 frames a second and 0.8 s at 30.
    for (size_t k = 1; k < facts.keyFrames.size(); ++k) EXPECT_LE(facts.keyFrames[k] - facts.keyFrames[k - 1], 24);
    // The stretch after the last key frame has no later key to be measured against, so it is
    // checked here: keys at 0, 24 and 48 in 60 frames leave 12.
    EXPECT_LE(c.frames - facts.keyFrames.back(), 24);
    // Hidden files are counted too, so a leftover working file beside the clip fails the test.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Presets, ClipPreset,
                         ::testing::Values(PresetCase{"sceneClip", &sceneClip, 60, {12, 1}, 5.0},
                                           PresetCase{"motionClip", &motionClip, 90, {30, 1}, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Decodes the pictures, which packet times alone cannot vouch for: a clip with perfect timing
// could still show the wrong frame.
TEST(SceneClip, EachFrameKeepsItsColour) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("colours.mp4").toStdString();
    auto queue = VideoFileWriterQueue::create(sceneClip(path, QSize(1280, 720)));
    ASSERT_TRUE(queue.has_value());
    ASSERT_TRUE(record(**queue, 60, [](int i) { return colourFrame(i); }).has_value());

    auto grabber = mediakit::FrameGrabber::open(path);
    ASSERT_TRUE(grabber.has_value());
    std::vector<double> times;
    for (int i = 0; i < 60; ++i) times.push_back(i / 12.0);
    int checked = 0;
    // The tolerance of 0.01 is far below the frame spacing of about 0.083 s, so a neighbouring
    // frame does not qualify.
    grabber->grab_batch(times, QSize(1280, 720), mediakit::Tolerance{0.01, 0.01}, [&](mediakit::GrabbedFrame f) {
        ASSERT_TRUE(f.image.has_value()) << f.requested;
        // Rounding recovers the frame number even when the product lands just under it, such as
        // 4.9999 for frame 5.
        const int i = static_cast<int>(std::lround(f.requested * 12));
        const QColor want = frameColour(i);
        const QColor got = f.image.value().pixelColor(640, 360);
        // The margin of 8 absorbs colour conversion and compression loss, yet a frame one place
        // off still fails on blue, which differs by at least 37.
        EXPECT_LE(std::abs(got.red() - want.red()), 8) << "frame " << i;
        EXPECT_LE(std::abs(got.green() - want.green()), 8) << "frame " << i;
        EXPECT_LE(std::abs(got.blue() - want.blue()), 8) << "frame " << i;
        ++checked;
    });
    // A failed ASSERT in the callback leaves only that call, so the count confirms that all 60
    // requests delivered a picture.
    EXPECT_EQ(checked, 60);
}

TEST(SceneClip, NoiseIsEncodedAtAboutItsAverageBitRate) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("noise.mp4").toStdString();
    auto queue = VideoFileWriterQueue::create(sceneClip(path, QSize(1280, 720)));
    ASSERT_TRUE(queue.has_value());
    std::vector<QImage> noise;
    // Eight pictures are made ahead and cycled, so frame 9 reuses number 1 and consecutive frames
    // still have nothing in common.
    for (int i = 0; i < 8; ++i) noise.push_back(noiseFrame(QSize(1280, 720)));
    ASSERT_TRUE(record(**queue, 120, [&](int i) { return noise[static_cast<size_t>(i) % noise.size()]; }).has_value());
    testing::ClipFacts facts;
    ASSERT_TRUE(testing::readClip(path, facts));
    // 120 frames at 12 a second last 10 s, so 6,250,000 bytes of video packets give 5,000,000 bits
    // a second. The bounds below lie 25% either side of that.
    const double bitsPerSecond = facts.payloadBytes * 8.0 / 10.0;
    RecordProperty("bits_per_second", std::to_string(bitsPerSecond));
    EXPECT_GE(bitsPerSecond, 3.75e6);
    EXPECT_LE(bitsPerSecond, 6.25e6);
}

TEST(FrameQueue, RefusesFramesItCannotTake) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto queue = VideoFileWriterQueue::create(sceneClip(folder.filePath("q.mp4").toStdString(), QSize(1280, 720)));
    ASSERT_TRUE(queue.has_value());
    auto& q = **queue;
    EXPECT_FALSE(q.append(colourFrame(0), 1).has_value());  // out of turn
    // A null image must not use up turn 0, which the loop below offers again.
    EXPECT_FALSE(q.append(QImage(), 0).has_value());
    // Handed over faster than any encoder takes them: the queue fills and refuses.
    const QImage noise = noiseFrame(QSize(1280, 720));
    int accepted = 0;
    bool refused = false;
    for (int attempt = 0; attempt < 12 && !refused; ++attempt) {
        // The count of accepted frames doubles as the next frame number, so a refusal does not
        // advance it.
        if (q.append(noise, accepted).has_value()) {
            ++accepted;
        } else {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_GE(accepted, VideoFileWriterQueue::maxWaitingFrames);
    // The slack of 2 allows for frames taken out of the queue while this loop is still filling it.
    EXPECT_LE(accepted, VideoFileWriterQueue::maxWaitingFrames + 2);
    // A refused frame keeps its turn.
    ASSERT_TRUE(testing::waitUntil([&] { return q.readyForMoreData(); }, 120s));
    EXPECT_TRUE(q.append(noise, accepted).has_value());
}

TEST(FrameQueue, DestroyedMidFileLeavesNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto queue = VideoFileWriterQueue::create(sceneClip(folder.filePath("gone.mp4").toStdString(), QSize(1280, 720)));
    ASSERT_TRUE(queue.has_value());
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(testing::waitUntil([&] { return (*queue)->readyForMoreData(); }, 120s));
        ASSERT_TRUE((*queue)->append(colourFrame(i), i).has_value());
    }
    // Destroys the queue with 30 frames appended and finish never called.
    queue->reset();
    // Without NoDotAndDotDot the entries "." and ".." would keep the list from ever being empty.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST(FrameQueue, DestroyedWhileFinishingLeavesNothingAndAnswersNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto queue = VideoFileWriterQueue::create(sceneClip(folder.filePath("gone.mp4").toStdString(), QSize(1280, 720)));
    ASSERT_TRUE(queue.has_value());
    // Appends without waiting for readiness, so the test relies on the queue having room for four
    // frames.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE((*queue)->append(colourFrame(i), i).has_value());
    int answers = 0;
    (*queue)->finish([&](auto) { ++answers; });
    queue->reset();
    // Gives an answer already posted to the main thread the chance to arrive; checking at once
    // would miss it.
    testing::pump(200ms);
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// 4:2:0 video stores colour at half the width and height, so both sides must be even. Each side is
// tried alone, and the refusal must come from create, before any frame is offered.
TEST(FrameQueue, AnOddSideIsRefusedAtOnce) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (QSize size : {QSize(1281, 720), QSize(1280, 719)}) {
        auto queue = VideoFileWriterQueue::create(sceneClip(folder.filePath("odd.mp4").toStdString(), size));
        ASSERT_FALSE(queue.has_value());
        EXPECT_EQ(queue.error().kind, mediakit::MediaErrorKind::CannotEncode);
    }
}

}  // namespace
}  // namespace kestrova::demos
