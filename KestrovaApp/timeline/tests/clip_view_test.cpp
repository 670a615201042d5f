// Clip views in a real window on the offscreen platform: geometry, the body by
// kind, outlines, collaborator marks, the wiring of clicks, drags and the menu,
// and a picture of a timeline with a filmstrip and a volume band.
#include "timeline_test_support.hpp"

#include "media_fixtures.hpp"
#include "temp_dir.hpp"
#include "timeline/frame_cache.hpp"

#include <QQuickItem>

#include <cmath>

namespace kestrova::timeline::testing {
namespace {

using shell::test::centreOf;
using shell::test::shown;
using shell::test::textOf;

// The id is written in upper case, while object names in the window carry ids in lower case, so
// lookups go through item(), and a direct call to the gestures must lower it too.
inline const char* const audioA = "2A2B3C4D-0000-4000-8000-0000000000AA";

// Tests call openTimeline first, because the helpers and TimelineWindow reach through editor. A
// change made once the window stands needs w.settle() before the scene is read.
class ClipView : public TimelineTest {
protected:
    // Builds the object name of one part of a clip, such as "clip:" or "trimRight:" followed by
    // the id in lower case. The id must be lowered here, or a lookup by name finds nothing.
    static QString item(const char* prefix, const char* id) {
        return QString::fromLatin1(prefix) + QString::fromLatin1(id).toLower();
    }
    // Reads the red channel alone, which is enough where the expected colour is a neutral grey.
    // Flooring picks the pixel that holds the point: y = 15 reads the row from 15 to 16, whose
    // centre is 15.5. The point must lie inside the image.
    static int grey(const QImage& image, QPointF p) {
        return qRed(image.pixel(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))));
    }
    // Reads the whole set of preferences and writes it back with two fields changed, so the other
    // settings keep their values.
    void setPrefs(bool thumbnails, bool waveforms) {
        auto prefs = editor->core()->prefs();
        prefs.show_thumbnails = thumbnails;
        prefs.show_waveforms = waveforms;
        editor->core()->setPrefs(prefs);
    }
};

TEST_F(ClipView, GeometryCaptionAndLabelStrip) {
    // At 100 points per second 0.05 s is only 5 points, so this clip tests the smallest width a
    // body may have.
    auto text = clipRecord(clipA, 3, 0.05, "text");
    auto linked = clipRecord(clipB, 0, 2);
    // Only clipB gets a link id, so the link icon has one clip where it must show and one, clipC,
    // where it must not.
    linked.link_id = "L";
    openTimeline(timelineOf({text, linked, clipRecord(clipC, 0.5, 2, "video", 1)}));
    editor->core()->setPxPerSec(100);
    TimelineWindow w(*editor);
    auto* view = w.find(item("clip:", clipA));
    ASSERT_NE(view, nullptr);
    // The clip starts at 3 s, which is 300 points, and the body is set in by 1 point, hence 301.
    EXPECT_DOUBLE_EQ(view->mapToScene(QPointF(0, 0)).x(), w.sceneX(301));
    // 5 points less the inset on both sides would leave 3, so the width is raised to 12.
    EXPECT_DOUBLE_EQ(view->width(), 12);
    // The body is 10 points lower than its track and starts at 5, which leaves 5 points free above
    // and below.
    EXPECT_DOUBLE_EQ(view->height(), editor->layout()->trackH() - 10);
    EXPECT_DOUBLE_EQ(view->y(), 5);
    EXPECT_EQ(textOf(w.find(item("clipCaption:", clipA))), QStringLiteral("Text"));
    EXPECT_EQ(w.find(item("clipKindIcon:", clipA))->property("name").toString(), QStringLiteral("textformat"));
    EXPECT_EQ(w.find(item("clipKindIcon:", clipB))->property("name").toString(), QStringLiteral("film"));
    EXPECT_TRUE(shown(w.find(item("clipLinkIcon:", clipB))));
    EXPECT_FALSE(shown(w.find(item("clipLinkIcon:", clipC))));
    // Two clips touching in time leave one point between their bodies.
    auto* left = w.find(item("clip:", clipB));
    ASSERT_NE(left, nullptr);
    // 2 s are 200 points, less 1 point on each side.
    EXPECT_DOUBLE_EQ(left->width(), 198);
}

TEST_F(ClipView, PlainBodiesWithoutPicturesAndTheOutlines) {
    openTimeline(timelineOf({clipRecord(clipA, 0, 3), clipRecord(clipB, 4, 3), clipRecord(clipC, 0, 3, "audio")}));
    // Both are off before the window is built, so the bodies are plain gradients whose grey can be
    // worked out.
    setPrefs(false, false);
    editor->model().selectOnly(idOf(clipA));
    TimelineWindow w(*editor);
    const QImage image = w.grab();
    // One of these two clips is selected and the other is not: selection must change the outline
    // and leave the body alone.
    for (const char* id : {clipA, clipB}) {
        auto* body = w.find(item("clip:", id));
        ASSERT_NE(body, nullptr);
        const double h = body->height();
        const QPointF top = body->mapToScene(QPointF(body->width() / 2, 15));
        const QPointF bottom = body->mapToScene(QPointF(body->width() / 2, h - 3));
        // The gradient runs from 0.30 at the top to 0.22 at the bottom, taken at the pixel's
        // centre. For a body 50 points high this row gives 0.30 - 0.08 * 0.31 = 0.275, a grey of
        // 70, and the lower one 57, so a tolerance of 4 still tells them apart.
        EXPECT_NEAR(grey(image, top), std::lround(255 * (0.30 - 0.08 * 15.5 / h)), 4) << id;
        EXPECT_NEAR(grey(image, bottom), std::lround(255 * (0.30 - 0.08 * (h - 2.5) / h)), 4) << id;
    }
    // White at 0.95 around the selected clip, at 0.16 around the other.
    auto* a = w.find(item("clip:", clipA));
    auto* b = w.find(item("clip:", clipB));
    // Half a point in from the left edge lands on the outline. Over the body's middle grey of
    // 0.26, white at 0.95 gives about 246.
    EXPECT_GE(grey(image, a->mapToScene(QPointF(0.5, a->height() / 2))), 240);
    EXPECT_LE(grey(image, b->mapToScene(QPointF(0.5, b->height() / 2))), 110);
    // White at 0.16 over the same grey gives about 96, while a bare body would give 66. The lower
    // bound therefore proves that an outline is drawn at all.
    EXPECT_GE(grey(image, b->mapToScene(QPointF(0.5, b->height() / 2))), 80);
    // Audio without waveforms: its darker gradient, and still its band.
    EXPECT_TRUE(shown(w.find(item("clipGradient:", clipC))));
    // The waveform item must not exist, which is stricter than being hidden.
    EXPECT_EQ(w.find(item("waveform:", clipC)), nullptr);
    EXPECT_TRUE(shown(w.find(item("volumeLine:", clipC))));

    // Pictures on, but the media item is gone: still the gradient.
    setPrefs(true, true);
    // Emptying the media list leaves the clips in place but without a source to take pictures
    // from.
    editor->model().setMedia({});
    w.settle();
    EXPECT_TRUE(shown(w.find(item("clipGradient:", clipA))));
    EXPECT_EQ(w.find(item("filmstrip:", clipA)), nullptr);
}

TEST_F(ClipView, TheFirstPeerOutlinesAndBadgesTheClip) {
    openTimeline();
    TimelineWindow w(*editor);
    // Both peers stand on clipB, so the colour and the initials below tell which one won: "AL" and
    // the colour of p1 belong to the first in the list.
    editor->collabUi()->setCollabPeers({ffi::FfiPeer{"p1", "Ana Lopez", true, 0, clipB, -1},
                                        ffi::FfiPeer{"p2", "Bo Chen", true, 0, clipB, -1}});
    w.settle();
    auto* outline = w.find(item("clipPeerOutline:", clipB));
    ASSERT_NE(outline, nullptr);
    EXPECT_TRUE(shown(outline));
    // The border is a grouped property, an object of its own, so its colour is read in two steps.
    EXPECT_EQ(outline->property("border").value<QObject*>()->property("color").value<QColor>(),
              QColor(editor->peerColor("p1")));
    EXPECT_EQ(textOf(w.find(item("clipPeerInitials:", clipB))), QStringLiteral("AL"));
    EXPECT_FALSE(shown(w.find(item("clipPeerOutline:", clipA))));
}

TEST_F(ClipView, ClicksDragsAndTheMenuReachTheGestures) {
    openTimeline(timelineOf({clipRecord(clipA, 1, 3), clipRecord(clipB, 6, 3)}));
    // At 50 points per second a drag of 50 points is exactly 1 s.
    editor->core()->setPxPerSec(50);
    // With snapping on, a drag could be pulled to a nearby edge and the exact times below would
    // not hold.
    editor->timelineUi()->setSnapEnabled(false);
    TimelineWindow w(*editor);
    auto& m = editor->model();
    auto* a = w.find(item("clip:", clipA));
    ASSERT_NE(a, nullptr);
    const QPoint centre = centreOf(a);
    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, centre);
    w.settle();
    EXPECT_EQ(m.selected(), idOf(clipA));
    // Shift adds to the selection, so clipA must stay selected next to clipB.
    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::ShiftModifier, centreOf(w.find(item("clip:", clipB))));
    w.settle();
    EXPECT_TRUE(m.isSelected(idOf(clipA)) && m.isSelected(idOf(clipB)));

    // A press that moves 2 points is a click; 50 points is a move of 1 s.
    auto drag = [&](QPoint from, QPoint by) {
        QTest::mousePress(&w.window(), Qt::LeftButton, Qt::NoModifier, from);
        // The way is split into five moves, as a real drag would send them. For 50 points these
        // are steps of 10; for 2 points the division rounds to 0, 1, 1, 2, 2.
        for (int i = 1; i <= 5; ++i) QTest::mouseMove(&w.window(), from + by * i / 5, 10);
        QTest::mouseRelease(&w.window(), Qt::LeftButton, Qt::NoModifier, from + by, 10);
        w.settle();
    };
    drag(centre, {2, 0});
    EXPECT_DOUBLE_EQ(m.clips()[0]->start, 1);
    // A click must not leave an undo step behind, even though the pointer moved a little.
    EXPECT_FALSE(m.canUndo());
    drag(centre, {50, 0});
    EXPECT_NEAR(m.clips()[0]->start, 2, 1e-9);
    // A drag on the trailing handle trims and never moves the clip.
    auto* handle = w.find(item("trimRight:", clipA));
    ASSERT_NE(handle, nullptr);
    // The handle was looked up after the move had settled, so its centre is the current one. 50
    // points to the left take 1 s off the end: 3 s become 2 s, and the start stays at 2.
    drag(centreOf(handle), {-50, 0});
    EXPECT_NEAR(m.clips()[0]->start, 2, 1e-9);
    EXPECT_NEAR(m.clips()[0]->duration, 2, 1e-9);

    // The menu of a video clip.
    QTest::mouseClick(&w.window(), Qt::RightButton, Qt::NoModifier, centreOf(w.find(item("clip:", clipB))));
    w.settle();
    QStringList entries;
    for (auto* i : w.findPrefixed("clipMenuItem:")) {
        // Entries that do not apply to this clip may exist but be hidden, so only the ones shown
        // are collected, in the order found.
        if (shown(i)) entries << textOf(i);
    }
    EXPECT_EQ(entries, (QStringList{"Split at playhead", QStringLiteral("Analyze with AI\u2026"), "Delete"}));
}

TEST_F(ClipView, ABladeCursorOverClips) {
    openTimeline();
    TimelineWindow w(*editor);
    timeline->selectTool(QStringLiteral("razor"));
    w.settle();
    auto* view = w.find(item("clip:", clipB));
    ASSERT_NE(view, nullptr);
    // The pointer only hovers, with no button pressed, because cursor and blade position must
    // follow it before a cut.
    QTest::mouseMove(&w.window(), centreOf(view));
    w.settle();
    EXPECT_EQ(w.window().cursor().shape(), Qt::CrossCursor);
    // The hover position counts from the clip's left edge, not the window's. One point of slack
    // covers rounding the centre to whole points.
    EXPECT_NEAR(editor->timelineUi()->razorHoverX(), view->width() / 2, 1);
}

TEST_F(ClipView, APictureOfFilmstripWaveformAndVolumeBand) {
    mediakit::fixtures::TempDir dir;
    const std::string movie = dir.file("trip.mp4");
    mediakit::fixtures::Video clipFile;
    clipFile.seconds = 12;
    clipFile.fps = 5;
    ASSERT_EQ(mediakit::fixtures::write_video(movie, clipFile), "");
    auto video = clipRecord(clipA, 0.5, 6);
    // The clip plays the source from 2 s to 8 s, well inside the 12 s file. The cache keys below
    // carry this 2 and the span of 6.
    video.source_in = 2;
    auto audio = clipRecord(audioA, 1, 5, "audio");
    audio.volume_db = -6;
    audio.fade_in = 1;
    audio.fade_out = 0.8;
    // The samples swing between 0.15 and 0.95, so the waveform has a visible shape and is neither
    // flat nor clipped.
    for (int i = 0; i < 600; ++i) audio.waveform.push_back(0.55f + 0.4f * static_cast<float>(std::sin(i * 0.07)));
    auto t = timelineOf({video, audio});
    // The record must point at the file just written, or there would be no frames to decode.
    t.media[0].path = movie;
    t.media[0].duration = 12;
    openTimeline(t);
    setPrefs(true, true);
    editor->core()->setPxPerSec(100);
    editor->model().selectOnly(idOf(clipA));
    TimelineWindow w(*editor, {1000, 260});
    auto* strip = w.find(item("filmstrip:", clipA));
    ASSERT_NE(strip, nullptr);
    // The request is noted under path, row height, source in and span as soon as it is made, so
    // this holds before a frame has arrived.
    EXPECT_TRUE(FrameCache::shared().generated().contains(QString::fromStdString(movie) + "|48|2|6"));
    // Frames are keyed by half seconds, so 2 s is index 4.
    const auto key = FrameCache::key(QString::fromStdString(movie), 2, 48);
    // Decoding takes time and its results arrive through the event loop, so the test waits with
    // events running, for up to 20 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return FrameCache::shared().contains(key); }, 20000));
    w.settle();
    EXPECT_TRUE(shown(w.find(item("waveform:", audioA))));
    EXPECT_EQ(textOf(w.find(item("volumeLabelText:", audioA))), QStringLiteral("-6.0 dB"));
    EXPECT_FALSE(shown(w.find(item("volumeLabel:", audioA)))) << "not the primary selection";
    // The decibel label belongs to the primary selection, so it appears once the audio clip
    // becomes that.
    editor->model().setSelected(idOf(audioA));
    w.settle();
    EXPECT_TRUE(shown(w.find(item("volumeLabel:", audioA))));
    // Puts the selection back, so the saved picture shows the video clip selected.
    editor->model().selectOnly(idOf(clipA));
    w.settle();
    const auto dirPath = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR);
    std::filesystem::create_directories(dirPath);
    EXPECT_TRUE(w.grab().save(QString::fromStdString((dirPath / "timeline-clips.png").string())));

    // A fade pulled out past the clip's edge ends at 0: the line starts at the level.
    EXPECT_TRUE(shown(w.find(item("volumeRampIn:", audioA))));
    auto* gestures = w.timeline()->gestures();
    // The fade in is 1 s, or 100 points at this scale, so -1000 goes far beyond the clip's edge
    // and must stop at 0 instead of turning negative. The id is lowered to match the form the
    // views use.
    gestures->fadeChange(QString::fromLatin1(audioA).toLower(), 0, -1000);
    gestures->fadeEnded();
    w.settle();
    EXPECT_FALSE(shown(w.find(item("volumeRampIn:", audioA))));
    auto* flat = w.find(item("volumeFlat:", audioA));
    ASSERT_NE(flat, nullptr);
    // Without a ramp in front of it, the flat part of the line begins at the clip's left edge.
    EXPECT_DOUBLE_EQ(flat->x(), 0);
}

}  // namespace
}  // namespace kestrova::timeline::testing
