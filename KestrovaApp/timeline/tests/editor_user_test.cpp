// The editor as a user meets it, in a real window on the offscreen platform: export
// through the editor's own export controller (captions in the file, typed names and
// new folders honoured, failures said in the sheet), inspector changes as undo steps,
// clicks selecting what is drawn on top, the keys leaving a text field, and trims of
// linked clips.
#include "timeline_test_support.hpp"

#include "media_fixtures.hpp"
#include "mediakit/frame_grabber.hpp"
#include "render/export/export_controller.hpp"
#include "timeline/clip_gestures.hpp"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

namespace kestrova::timeline::testing {
namespace {

namespace fx = mediakit::fixtures;
using shell::test::centreOf;
using shell::test::click;

inline const char* const textClip = "2A2B3C4D-0000-4000-8000-0000000000D1";

// Lowers the id because the scene's object names hold it that way, while the constants are written
// in upper case.
QString itemName(const char* prefix, const char* id) {
    return QString::fromLatin1(prefix) + QString::fromLatin1(id).toLower();
}

// A caption "HELLO" in large white letters in the middle of the picture, 0.5 s to 1.5 s.
ffi::FfiSaveClip caption(double start, double duration) {
    // The times come from the caller. The export tests pass 0.5 and 1 for the span named above,
    // while the test of the keys passes 0 and 4 and replaces the text.
    auto c = clipRecord(textClip, start, duration, "text");
    c.text = "HELLO";
    c.font_size = 160;
    c.pos_x = 0.5;
    c.pos_y = 0.5;
    c.bold = true;
    return c;
}

// White pixels in the middle third of a picture.
int whiteInMiddle(const QImage& f) {
    // Rows cover the middle third and columns the middle half: for 640 x 360 that is y from 120 to
    // 239 and x from 160 to 479. A null image has no rows and counts as 0, so callers check for
    // one first.
    int n = 0;
    for (int y = f.height() / 3; y < 2 * f.height() / 3; ++y) {
        for (int x = f.width() / 4; x < 3 * f.width() / 4; ++x) {
            const QRgb p = f.pixel(x, y);
            // All three channels must be bright, so the pure red and blue of the picture
            // underneath do not count.
            if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) ++n;
        }
    }
    return n;
}

// Gives a null image when the file cannot be opened or no frame is found within 0.05 s of the time
// asked for, so a caller must test isNull() before it trusts a count of pixels.
QImage frameOf(const std::string& path, double seconds) {
    auto grabber = mediakit::FrameGrabber::open(path);
    if (!grabber.has_value()) return {};
    auto image = grabber->grab(seconds, QSize(4096, 4096), mediakit::Tolerance{0.05, 0.05});
    return image.has_value() ? *image : QImage();
}

// A test calls openWithCaption first and then exportTo, which returns once the export has ended,
// so errors and files can be read straight after it. Source and result lie in separate temporary
// folders that go away with the fixture.
class EditorExport : public TimelineTest {
protected:
    // A 2 s red and blue clip with the caption over it, on a 640 x 360 project.
    EditorController& openWithCaption() {
        fx::Video v;
        v.width = 640;
        v.height = 360;
        v.fps = 30;
        v.seconds = 2;
        v.key_frame_every = 30;
        // Neither half is white, so white pixels in the result can only come from the caption.
        v.picture = fx::Picture::LeftRedRightBlue;
        const std::string video = (media.path() + "/clip.mp4").toStdString();
        // The writer answers with an error text, and an empty one means the file was written.
        EXPECT_EQ(fx::write_video(video, v), "");
        auto t = timelineOf({clipRecord(clipA, 0, 2), caption(0.5, 1)});
        t.width = 640;
        t.height = 360;
        // The timeline's media record is pointed at the real file, with its real length, so the
        // export has something to decode.
        t.media[0].path = video;
        t.media[0].duration = 2;
        auto& e = openTimeline(t);
        // This has to follow openTimeline, because exporter() reaches the controller through the
        // editor.
        exporter()->setExportRes(QStringLiteral("Project"));
        return e;
    }
    // The editor hands out its exporter under a more general type. The cast gives null if the
    // object is of another class, and the callers use the result unchecked.
    render::ExportController* exporter() { return qobject_cast<render::ExportController*>(editor->exporter()); }

    // Export pressed in the sheet, the dialog answered with `chosen`; waits for the end.
    void exportTo(const QUrl& chosen) {
        auto* x = exporter();
        // Needed besides exporting(), which is still false before the answer is given. Waiting on
        // that alone could end before the export had begun.
        bool answered = false;
        // Connected before exportVideo() is called, so the request for a location cannot be
        // missed.
        QObject::connect(
            x, &render::ExportController::saveLocationRequested, x,
            [x, chosen, &answered] {
                // Queued, so the answer comes after the signal has returned to its sender, as it
                // would from a dialog the user closes later.
                QMetaObject::invokeMethod(
                    x,
                    [x, chosen, &answered] {
                        x->saveLocationChosen(chosen);
                        answered = true;
                    },
                    Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
        x->exportVideo();
        // The queued answer is delivered while this waits. The end counts only once the answer was
        // given and the export is over, whether it succeeded or failed; the limit is 60 s.
        ASSERT_TRUE(shell::test::waitFor([&] { return answered && !x->exporting(); }, 60000));
    }

    QTemporaryDir media;
    QTemporaryDir out;
};

TEST_F(EditorExport, CaptionsAreInTheExportedFile) {
    openWithCaption();
    const QString path = out.path() + QStringLiteral("/Trip.mp4");
    exportTo(QUrl::fromLocalFile(path));
    // An assertion, because without a finished file the frames below would say nothing about
    // captions.
    ASSERT_EQ(exporter()->exportError(), QString());
    ASSERT_EQ(exporter()->lastExportPath(), path);
    // The caption stands from 0.5 s to 1.5 s. 1.0 s lies inside it and 0.2 s before it, both by
    // far more than the 0.05 s of tolerance.
    const QImage during = frameOf(path.toStdString(), 1.0);
    const QImage before = frameOf(path.toStdString(), 0.2);
    ASSERT_FALSE(during.isNull());
    // A null image would also count 0 white pixels, and the check for no caption would pass
    // without having seen a picture.
    ASSERT_FALSE(before.isNull());
    const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "editor";
    std::filesystem::create_directories(dir);
    // Saved before the counts are checked, so the picture is there to look at when they fail.
    during.save(QString::fromStdString((dir / "export-caption.png").string()));
    // The region holds 320 x 120 = 38400 pixels, so 500 is a low bar for large letters but well
    // above a few stray ones.
    EXPECT_GT(whiteInMiddle(during), 500) << "the caption's letters";
    EXPECT_EQ(whiteInMiddle(before), 0);
}

TEST_F(EditorExport, ATypedNameWithoutSchemeExportsThere) {
    openWithCaption();
    // What the dialog drawn without a platform dialog answers for a typed name.
    const QString typed = out.path() + QStringLiteral("/Other");
    // Built from the bare path, so the address has no "file" scheme, unlike those from
    // fromLocalFile.
    exportTo(QUrl(typed));
    EXPECT_EQ(exporter()->exportError(), QString());
    // The typed name had no ending, so ".mp4" is added, and the reported path must be the one
    // really written.
    EXPECT_EQ(exporter()->lastExportPath(), typed + QStringLiteral(".mp4"));
    EXPECT_TRUE(QFile::exists(typed + QStringLiteral(".mp4")));
    // Other addresses are no file: nothing is exported, nothing fails.
    exporter()->exportVideo();
    // Answered by hand here, because exportTo connects for a single request and its connection is
    // already used up.
    exporter()->saveLocationChosen(QUrl(QStringLiteral("https://example.invalid/x.mp4")));
    EXPECT_FALSE(exporter()->exporting());
    EXPECT_EQ(exporter()->exportError(), QString());
}

TEST_F(EditorExport, AMissingFolderIsMadeAndOneThatCannotBeIsSaidInTheSheet) {
    openWithCaption();
    // Neither Videos nor Trips exists in the fresh folder, so two levels have to be made.
    const QString nested = out.path() + QStringLiteral("/Videos/Trips/Trip.mp4");
    exportTo(QUrl::fromLocalFile(nested));
    EXPECT_EQ(exporter()->exportError(), QString());
    EXPECT_TRUE(QFile::exists(nested));
    EXPECT_FALSE(editor->exportUi()->showExportSheet());

    // A folder under a plain file cannot be made: the sheet opens again and says where.
    QFile blocker(out.path() + QStringLiteral("/file"));
    // Opening for writing creates the empty file, which then stands where a folder would be
    // needed.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = out.path() + QStringLiteral("/file/sub");
    exportTo(QUrl::fromLocalFile(blocked + QStringLiteral("/Trip.mp4")));
    // The message must name the folder that could not be made, so the user knows which place to
    // change.
    EXPECT_TRUE(exporter()->exportError().contains(blocked)) << exporter()->exportError().toStdString();
    EXPECT_TRUE(editor->exportUi()->showExportSheet());
    EXPECT_FALSE(exporter()->exporting());
}

TEST_F(EditorExport, TheSheetShowsAFailedExportWithItsPath) {
    auto& e = openWithCaption();
    EditorWindow w(e);
    // A folder already stands where the file should go, so the finished file cannot take its place.
    const QString path = out.path() + QStringLiteral("/Trip.mp4");
    // The folder is given a child, so it is not empty and cannot simply be replaced by a file of
    // the same name.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/keep")));
    exportTo(QUrl::fromLocalFile(path));
    // The sheet opens as an overlay, so its text is looked up only after overlays have come to
    // rest.
    w.waitForOverlays();
    EXPECT_TRUE(e.exportUi()->showExportSheet());
    QQuickItem* text = w.find("exportErrorText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    // The path is what tells the user which export failed.
    EXPECT_TRUE(text->property("text").toString().contains(path)) << text->property("text").toString().toStdString();
    w.save("export-failed-sheet.png");
}

// ---- undo steps of inspector changes ----

using EditorUndo = TimelineTest;

// Two undos must separate the two actions: the first takes back the whole drag and keeps the text,
// the second takes the text away. Were they one step, the first undo would remove both.
TEST_F(EditorUndo, ASliderDragAfterAddingATextIsAStepOfItsOwn) {
    auto& e = openTimeline(timelineOf({clipRecord(clipA, 0, 6)}));
    EditorWindow w(e);
    click(w.window(), w.find("actionAddText"));
    w.settle();
    ASSERT_EQ(e.model().clips().size(), 2);
    // The new text is the selected clip after it is added, which is how the test learns its id.
    const QUuid text = *e.model().selected();
    const double size = (*e.model().clipById(text))->fontSize;
    QQuickItem* slider = w.find("slider_Size");
    ASSERT_NE(slider, nullptr);
    // Sliders share one object name for their tracks, so the right one is the track lying inside
    // the Size slider.
    QQuickItem* track = shell::test::findItems(w.window(), [&](QQuickItem* i) {
        return i->objectName() == QLatin1String("propSliderTrack") && slider->isAncestorOf(i);
    }).front();
    // One drag across the track: press, several moves, release.
    const QPoint from = track->mapToScene(QPointF(track->width() * 0.2, track->height() / 2)).toPoint();
    const QPoint to = track->mapToScene(QPointF(track->width() * 0.8, track->height() / 2)).toPoint();
    QTest::mousePress(&w.window(), Qt::LeftButton, Qt::NoModifier, from);
    // Six moves change the size several times, yet one undo below must restore it. The moves of
    // one press have to fold into a single step.
    for (int i = 1; i <= 6; ++i) QTest::mouseMove(&w.window(), from + (to - from) * i / 6);
    QTest::mouseRelease(&w.window(), Qt::LeftButton, Qt::NoModifier, to);
    w.settle();
    const double dragged = (*e.model().clipById(text))->fontSize;
    // If the drag had changed nothing, the undo checks would be meaningless.
    ASSERT_NE(dragged, size);

    QTest::keyClick(&w.window(), Qt::Key_Z, Qt::ControlModifier);
    w.settle();
    ASSERT_NE(e.model().clipById(text), nullptr) << "the first undo took the text away";
    // Compared exactly, because undo brings back the stored value and does not compute it anew.
    EXPECT_EQ((*e.model().clipById(text))->fontSize, size);
    QTest::keyClick(&w.window(), Qt::Key_Z, Qt::ControlModifier);
    w.settle();
    EXPECT_EQ(e.model().clipById(text), nullptr);
    EXPECT_EQ(e.model().clips().size(), 1);
}

// ---- what is drawn on top takes the click ----

using EditorClicks = TimelineTest;

TEST_F(EditorClicks, ACaptionOverVideoIsSelectedByItsClickAlsoAfterSplits) {
    auto& e = openTimeline(timelineOf({clipRecord(clipA, 0, 6), clipRecord(textClip, 1, 3, "text")}));
    e.core()->setPxPerSec(100);
    TimelineWindow w(e);
    auto clickText = [&] {
        QQuickItem* view = w.find(itemName("clip:", textClip));
        ASSERT_NE(view, nullptr);
        // The caption runs from 1 s to 4 s, so its centre at 2.5 s is also inside the video's
        // time. The click has to go to the caption and not to the clip beneath.
        QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, centreOf(view));
        w.settle();
    };
    clickText();
    EXPECT_EQ(e.model().selected(), idOf(textClip));
    EXPECT_EQ(e.model().selectedIDs().size(), 1);

    // Splits of the video outside the caption add pieces after it in the clip list.
    for (double at : {0.5, 5.0}) {
        // 0.5 s and 5 s lie outside the caption, so each split cuts only the video: two clips
        // become three and then four.
        e.model().selectOnly(idOf(clipA));
        e.seekTo(at);
        e.runShortcut(QStringLiteral("s"));
        w.settle();
    }
    ASSERT_EQ(e.model().clips().size(), 4);
    // The video is selected again so that the click has to change the selection; otherwise an
    // ignored click could pass.
    e.model().selectOnly(idOf(clipA));
    w.settle();
    clickText();
    EXPECT_EQ(e.model().selected(), idOf(textClip));
    w.save("caption-over-split-video.png");
}

TEST_F(EditorClicks, EveryPieceOfASplitPairKeepsItsLabelAndWaveform) {
    auto v = clipRecord(clipA, 0, 6);
    auto a = clipRecord(clipB, 0, 6, "audio");
    v.link_id = "L1";
    a.link_id = "L1";
    // A constant level gives each piece something to draw, wherever it was cut.
    a.waveform = std::vector<float>(600, 0.6f);
    auto& e = openTimeline(timelineOf({v, a}));
    e.core()->setPxPerSec(100);
    auto prefs = e.core()->prefs();
    prefs.show_waveforms = true;
    prefs.show_thumbnails = true;
    e.core()->setPrefs(prefs);
    TimelineWindow w(e);
    // The order is mixed, so cuts fall into pieces that were already cut. Six cuts make seven
    // pieces of the video, and the linked sound is cut along with it: 14 clips. The shortest
    // pieces last 0.5 s, or 50 points, which still has to hold a label.
    for (double at : {3.0, 1.5, 4.5, 0.5, 5.5, 2.2}) {
        e.seekTo(at);
        e.runShortcut(QStringLiteral("s"));
        w.settle();
    }
    ASSERT_EQ(e.model().clips().size(), 14);
    w.settle();
    w.save("split-pieces.png");
    for (const auto& clip : e.model().clips()) {
        // The clips made by splitting have new ids, so names are built from the model. Qt writes a
        // UUID in lower case, and without braces it matches the object names.
        const QString id = clip->id.toString(QUuid::WithoutBraces);
        SCOPED_TRACE(id.toStdString());
        QQuickItem* view = w.find(QStringLiteral("clip:") + id);
        ASSERT_NE(view, nullptr);
        QQuickItem* name = w.find(QStringLiteral("clipName:") + id);
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->isVisible());
        EXPECT_EQ(name->property("text").toString(), clip->name);
        // Only the sound pieces have a waveform; the label is checked for both kinds.
        if (clip->kind == editor_model::MediaKind::audio) {
            QQuickItem* wave = w.find(QStringLiteral("waveform:") + id);
            ASSERT_NE(wave, nullptr);
            EXPECT_TRUE(wave->isVisible());
            EXPECT_GT(wave->width(), 0);
        }
    }
}

// ---- the keys leave a text field ----

using EditorKeys = TimelineTest;

TEST_F(EditorKeys, AfterAClickOnTheRulerSSplitsInsteadOfTyping) {
    auto t = timelineOf({clipRecord(clipA, 0, 6), caption(0, 4)});
    t.clips[1].text = "Title";
    auto& e = openTimeline(t);
    EditorWindow w(e);
    // The text field is there while the caption is selected, so the selection comes before the
    // lookup.
    e.model().selectOnly(idOf(textClip));
    w.settle();
    QQuickItem* field = w.find("captionTextEdit");
    ASSERT_NE(field, nullptr);
    click(w.window(), field);
    shell::test::typeText(w.window(), "X");
    w.settle();
    // Shows that the field really had the keys before the ruler is clicked, and that typing goes
    // on at the end of the text.
    ASSERT_EQ((*e.model().clipById(idOf(textClip)))->text, QStringLiteral("TitleX"));

    QQuickItem* ruler = w.find("ruler");
    ASSERT_NE(ruler, nullptr);
    // Both clips start at 0, so a point near the ruler's left end is taken to put the playhead
    // over them.
    const QPoint onRuler = ruler->mapToScene(QPointF(ruler->width() * 0.05, ruler->height() / 2)).toPoint();
    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, onRuler);
    w.settle();
    const auto before = e.model().clips().size();
    QTest::keyClick(&w.window(), Qt::Key_S);
    w.settle();
    // The S must have gone to the shortcut alone: the text stays as it was while the number of
    // clips grows.
    EXPECT_EQ((*e.model().clipById(idOf(textClip)))->text, QStringLiteral("TitleX"));
    EXPECT_GT(e.model().clips().size(), before) << "S split at the playhead";
    // A click inside the field gives it the keys again, and S types.
    e.model().selectOnly(idOf(textClip));
    w.settle();
    // Looked up anew, because the selection changed since the first lookup and an old pointer may
    // no longer belong to the scene.
    ASSERT_NE(w.find("captionTextEdit"), nullptr);
    click(w.window(), w.find("captionTextEdit"));
    // Counted after the split above, so a further split by the typed s would show.
    const auto pieces = e.model().clips().size();
    shell::test::typeText(w.window(), "s");
    w.settle();
    EXPECT_TRUE(e.isTextInput(w.window().activeFocusItem()));
    EXPECT_EQ(e.model().clips().size(), pieces);
    EXPECT_TRUE((*e.model().clipById(idOf(textClip)))->text->endsWith(QLatin1Char('s')));
}

// ---- trims of linked clips ----

using EditorTrims = TimelineTest;

TEST_F(EditorTrims, DraggingAVideoEndTrimsItsLinkedSoundInOneStep) {
    auto v = clipRecord(clipA, 0, 4);
    auto a = clipRecord(clipB, 0, 4, "audio");
    v.link_id = "L1";
    a.link_id = "L1";
    auto& e = openTimeline(timelineOf({v, a}));
    e.core()->setPxPerSec(100);
    // Snapping could pull the end to another edge and change the length expected below.
    e.timelineUi()->setSnapEnabled(false);
    TimelineWindow w(e);
    e.model().selectOnly(idOf(clipA));
    w.settle();
    QQuickItem* handle = w.find(itemName("trimRight:", clipA));
    ASSERT_NE(handle, nullptr);
    const QPoint from = centreOf(handle);
    const QPoint to = from - QPoint(100, 0);  // 1 s earlier
    QTest::mousePress(&w.window(), Qt::LeftButton, Qt::NoModifier, from);
    // Five moves of 20 points each, so the linked clip has to follow through a drag and not just
    // one jump.
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(&w.window(), from + (to - from) * i / 5);
    QTest::mouseRelease(&w.window(), Qt::LeftButton, Qt::NoModifier, to);
    w.settle();
    // 100 points are 1 s, so 4 s become 3 s. The slack of 0.02 s is 2 points of pointer rounding.
    EXPECT_NEAR((*e.model().clipById(idOf(clipA)))->duration, 3, 0.02);
    // The sound is compared with the video's real length and not with 3, because the two must stay
    // equal however the drag was rounded.
    EXPECT_NEAR((*e.model().clipById(idOf(clipB)))->duration, (*e.model().clipById(idOf(clipA)))->duration, 1e-9);
    e.model().undo();
    EXPECT_EQ((*e.model().clipById(idOf(clipA)))->duration, 4);
    EXPECT_EQ((*e.model().clipById(idOf(clipB)))->duration, 4);
    // One undo restored both clips and nothing is left to undo, so the trim of the pair was a
    // single step.
    EXPECT_FALSE(e.model().canUndo());
}

// ---- the smallest window ----

using EditorSmallest = TimelineTest;

TEST_F(EditorSmallest, AtNineSixtyBySixHundredBothTimesShowWhole) {
    auto t = threeClips();
    t.clips[2].duration = 600;  // ten minutes and more: the longest time text
    auto& e = openTimeline(t);
    EditorWindow w(e, {960, 600});
    QQuickItem* bar = w.find("transportBar");
    ASSERT_NE(bar, nullptr);
    // Bar and items are brought into scene coordinates, since they can have different parents and
    // their own positions could not be compared.
    const QRectF barRect = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    for (const char* name : {"transportCurrentTime", "transportDuration", "transportButtons"}) {
        SCOPED_TRACE(name);
        QQuickItem* item = w.find(name);
        ASSERT_NE(item, nullptr);
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_GE(r.left(), barRect.left());
        EXPECT_LE(r.right(), barRect.right());
        // Only items that draw text have this property. For them the text must fit the item's own
        // width, or it would be cut off although the item lies inside the bar; half a point allows
        // for rounding.
        if (item->property("contentWidth").isValid()) {
            EXPECT_LE(item->property("contentWidth").toDouble(), item->width() + 0.5);
        }
    }
    // 604 s in all: the last clip's 600 s and the 4 s before it.
    EXPECT_EQ(w.find("transportDuration")->property("text").toString(), QStringLiteral("10:04.00"));
    w.save("editor-960x600.png");
}

}  // namespace
}  // namespace kestrova::timeline::testing
