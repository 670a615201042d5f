/*
 * Builds whole compositions from still pictures and reversed clips and checks which source each
 * segment ends up with. The Session fixture joins a model snapshot, a still cache and the reverse
 * renders behind build(). A preview build plays a reversed clip forwards and starts its render,
 * and a build after the rebuild callback picks up the copy; an export build has the copy before it
 * returns, or fails. The last test writes a sheet of pictures to look at.
 */
#include "support/derived_fixtures.hpp"

#include "render/builder/composition_builder.hpp"
#include "render/builder/media_file_probe.hpp"
#include "render/derived/reverse_renders.hpp"
#include "render/derived/session_derived_media.hpp"
#include "render/derived/still_source.hpp"

#include "mediakit/frame_grabber.hpp"
#include "render_fixture.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

namespace kestrova::render::testing {
namespace {

namespace fx = mediakit::fixtures;

// The end of a segment is exclusive, so a time exactly on a cut belongs to the segment after it.
// The result points into the built composition and must not outlive it.
const Segment* segmentAt(const BuiltComposition& built, double seconds) {
    for (const Track& track : built.composition->tracks) {
        for (const Segment& s : track.segments) {
            if (s.isEmpty()) continue;
            if (s.target.start <= MediaTime::fromSeconds(seconds) && MediaTime::fromSeconds(seconds) < s.target.end()) {
                return &s;
            }
        }
    }
    return nullptr;
}

// Members go in reverse order, so the renders and the still cache are gone before root deletes the
// folder they read from and write to.
struct Session {
    fx::TempDir root;
    StillCache stills;
    int rebuilds = 0;
    std::unique_ptr<ReverseRenders> renders;
    std::shared_ptr<SessionDerivedMedia> derived;
    ModelSnapshot snap;

    Session() {
        ReverseRendersOptions o;
        o.folderRoot = root.path().string();
        renders = std::make_unique<ReverseRenders>([this] { ++rebuilds; }, o);
        derived = std::make_shared<SessionDerivedMedia>(nullptr, stills);
        // The derived media is made with a null state and gets the one from the renders here,
        // before the first build().
        derived->attach(renders->state());
    }
    BuildResult build(bool forExport) {
        return buildComposition(snap, BuildOptions{forExport},
                                BuildServices{std::make_shared<MediaFileProbe>(), derived, nullptr});
    }
};

TEST(DerivedBuilds, StillsShowFromTheFirstBuildAndReversedClipsAfterTheirRender) {
    Sources& s = Sources::shared();
    Session session;
    QImage red(600, 800, QImage::Format_RGB32);
    red.fill(Qt::red);
    const std::string picture = session.root.file("red.png");
    ASSERT_TRUE(red.save(QString::fromStdString(picture)));
    MediaItem image = mediaAt(picture, editor_model::MediaKind::image);
    MediaItem video = mediaAt(s.minute);
    session.snap.media = {image, video};
    TimelineClip still = TimelineClip::placed(image, 0, 0, 0.1, std::nullopt);
    TimelineClip fast = TimelineClip::placed(image, 0, 1, 4, std::nullopt);
    fast.edit().speed = 2;
    // In point 10, 3 s long at speed 2, placed at 5 s: it fills the timeline from 5 to 8 s and
    // uses source seconds 10 to 16.
    TimelineClip back = reversedClip(video, 10, 3, 2, 5);
    session.snap.clips = {still, fast, back};

    auto first = session.build(false);
    ASSERT_TRUE(first.has_value() && *first);
    const Segment* a = segmentAt(**first, 0.05);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->source->kind, SourceKind::still);
    EXPECT_EQ(a->target.duration, MediaTime::fromSeconds(0.1));
    // Were the still shortened by its speed, it would end at 1 + 4 / 2 = 3 s and nothing would be
    // found here.
    const Segment* b = segmentAt(**first, 4.9);  // the whole 4 s at speed 2
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->source->kind, SourceKind::still);
    const Segment* r = segmentAt(**first, 6);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->source->path, s.minute);  // forwards meanwhile
    EXPECT_EQ(r->sourceRange.start, MediaTime::fromSeconds(10));

    // The first build only set the render going; the rebuild callback tells that the copy is ready
    // to be picked up.
    ASSERT_TRUE(waitFor([&] { return session.rebuilds == 1; }));
    auto second = session.build(false);
    ASSERT_TRUE(second.has_value() && *second);
    const Segment* copy = segmentAt(**second, 6);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->source->path, session.renders->cached(reverseKey(*back))->path);
    // The copy holds just the consumed range, so it is read from zero and no longer from the in
    // point of 10 s.
    EXPECT_EQ(copy->sourceRange.start, MediaTime::zero());
    // Pending events run first, so that a rebuild still in the queue would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(session.rebuilds, 1);  // stills asked for none
}

TEST(DerivedBuilds, AnExportBuildRendersInlineAndFailsOnAnUnreadableSource) {
    Sources& s = Sources::shared();
    Session session;
    MediaItem video = mediaAt(s.minute);
    TimelineClip back = reversedClip(video, 2, 1);
    session.snap.media = {video};
    session.snap.clips = {back};
    auto exported = session.build(true);
    ASSERT_TRUE(exported.has_value() && *exported);
    const Segment* copy = segmentAt(**exported, 0.5);
    ASSERT_NE(copy, nullptr);
    // No waiting before this check: the copy has to be there as soon as the export build returns.
    ASSERT_TRUE(session.renders->cached(reverseKey(*back)).has_value());
    EXPECT_EQ(copy->source->path, session.renders->cached(reverseKey(*back))->path);

    fx::Sound sound;
    const std::string clipPath = session.root.file("clip.mp4");
    // The file is named like a video but holds only sound, so it exists and opens yet has no
    // picture to reverse.
    ASSERT_EQ(fx::write_sound(clipPath, sound), "");
    MediaItem silent = mediaAt(clipPath);
    session.snap.media = {silent};
    session.snap.clips = {reversedClip(silent, 0, 1)};
    auto failed = session.build(true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, BuildErrorKind::DerivedMediaFailed);
    // rfind() from position 0 tests for a prefix; the reason after the colon is left open.
    EXPECT_EQ(failed.error().text().rfind("Couldn't render the reversed copy of \u201cclip.mp4\u201d: ", 0), 0u);
}

// For a person: the first, middle and last frames of a reversed copy beside a still
// drawn on a coloured canvas.
TEST(DerivedBuilds, WritesAPictureOfAReversedCopyAndAStill) {
    Sources& s = Sources::shared();
    Session session;
    auto file = session.renders->renderForExport(*reversedClip(mediaAt(s.minute), 10, 6), mediaAt(s.minute));
    ASSERT_TRUE(file.has_value());
    auto grabber = mediakit::FrameGrabber::open(file->path);
    ASSERT_TRUE(grabber.has_value());

    QImage still(400, 300, QImage::Format_RGB32);
    QPainter sp(&still);
    sp.fillRect(still.rect(), QColor(250, 200, 40));
    sp.setPen(QPen(Qt::black, 8));
    sp.drawEllipse(QRect(100, 50, 200, 200));
    sp.end();
    const std::string stillPath = session.root.file("still.png");
    ASSERT_TRUE(still.save(QString::fromStdString(stillPath)));
    // picture() decodes on this thread, so the frame is ready without waiting for the pool.
    auto picture = StillSource(stillPath, {640, 360}, session.stills).picture();
    ASSERT_NE(picture, nullptr);
    Stage stage(640, 360, QColor(30, 90, 160));
    const VideoFrame& drawn = stage.drawClip(videoClip(0, 5), picture->frame(), 1);
    QImage canvas(drawn.width, drawn.height, QImage::Format_ARGB32);
    // Copied row by row, since the two images need not have the same number of bytes per line.
    for (int y = 0; y < drawn.height; ++y) std::memcpy(canvas.scanLine(y), drawn.row(y), drawn.width * 4);

    // Four columns start at 10, 340, 670 and 1000; the last is 320 wide and ends at 1320, which
    // leaves a margin of 10.
    QImage sheet(4 * 330 + 10, 220, QImage::Format_RGB32);
    sheet.fill(QColor(24, 24, 24));
    QPainter p(&sheet);
    p.setPen(Qt::white);
    int x = 10;
    // Six seconds at 30 frames a second are 180 frames, so the last one starts at 179 / 30 s. The
    // labels should count down: 479, 389 and 300.
    for (auto [label, seconds] : {std::pair{"first", 0.0}, std::pair{"middle", 3.0}, std::pair{"last", 179 / 30.0}}) {
        auto frame = grabber->grab(seconds, {320, 180}, {0.001, 0.001});
        ASSERT_TRUE(frame.has_value());
        p.drawImage(x, 30, *frame);
        p.drawText(x, 20, QString("%1 (source frame %2)").arg(label).arg(fx::frame_number(*frame)));
        x += 330;
    }
    p.drawImage(QRect(x, 30, 320, 180), canvas);
    p.drawText(x, 20, QStringLiteral("still on a blue canvas"));
    p.end();
    QDir().mkpath(artifactsDir());
    EXPECT_TRUE(sheet.save(artifactsDir() + "/derived-media.png"));
}

}  // namespace
}  // namespace kestrova::render::testing
