// The media bin and a media drag onto the timeline as a person sees them, on the
// offscreen platform with the software scene graph. Pictures for a person to look
// at go to the media-bin folder of the test artifacts.
#include "editor_media/media_analyzer.hpp"
#include "editor_media/media_pool.hpp"
#include "media_fixtures.hpp"
#include "timeline/media_bin_controller.hpp"
#include "timeline/timeline_drop_controller.hpp"
#include "timeline_test_support.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QStyleHints>
#include <QTemporaryDir>

#include <cmath>

namespace kestrova::timeline::testing {
namespace {

using editor_model::MediaItem;
using editor_model::MediaKind;
using shell::test::shown;
using shell::test::textOf;

// Puts the media panel and the timeline panel side by side in one window, sends it mouse, key and
// drag events, and checks both the editor's state and the items drawn. A test gets a controller
// and its media ready, then builds a BinWindow on that controller and asserts ready() before it
// looks anything up. Tile drags run startDrag, moveTo and release in that order, and each step
// lets events run before the next check reads a result. Lookups go by object name, and tile names
// carry the media id in upper case. The tile and ghost tests use hand-made items, while the last
// one imports a video it has written to disk.
MediaItem mediaItem(QString name, MediaKind kind, double duration, bool hasAudio = false) {
    MediaItem m;
    m.id = QUuid::createUuid();
    m.name = std::move(name);
    m.url = QUrl::fromLocalFile(QStringLiteral("/media/") + m.name);
    m.kind = kind;
    m.duration = duration;
    m.hasAudio = hasAudio;
    return m;
}

// One 16:9 frame of a single colour is enough for a poster, and a pixel read from inside the
// picture then has a known value.
editor_model::ThumbStrip solid(QColor colour) {
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(colour);
    return editor_model::ThumbStrip({std::make_shared<const QImage>(image)});
}

// QUuid gives lower case, but tile object names and the drag payload are compared with upper-case
// text without braces. A lookup with the plain toString() text would not match.
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// The media panel (300 points wide) beside the timeline panel.
class BinWindow {
public:
    explicit BinWindow(EditorController& controller, QSize size = {1400, 420}) {
        // The QML text below imports Kestrova.Timeline, so the engine must know the import path
        // before the text is loaded.
        shell::uikit::addImportPath(engine_);
        window_.resize(size);
        // This grey has a lightness of 30, well below the 110 that the outline test counts as
        // light, so bare window never counts as outline.
        window_.setColor(QColor(30, 30, 30));
        // The timeline starts at x = 340, which leaves 24 points after the media panel's right
        // edge at 16 + 300. At the default width of 1400 it gets 1060 points.
        item_ = showInWindow(engine_, window_,
                             "import QtQuick\nimport Kestrova.Timeline\n"
                             "Item {\n"
                             "  id: root\n  required property var controller\n"
                             "  MediaPanel { x: 16; y: 16; width: 300; controller: root.controller }\n"
                             "  TimelinePanel { objectName: 'timelinePanel'; x: 340; width: root.width - 340;"
                             " height: root.height; controller: root.controller }\n"
                             "}\n",
                             controller);
        // With no item there is nothing to settle. ready() then returns false, and a test has to
        // stop there, since the lookups need the loaded scene.
        if (!item_) return;
        settle();
    }
    // The item tree goes first, while its window and engine still exist. Members are destroyed in
    // reverse order of declaration, so item_ must also stay declared last.
    ~BinWindow() { item_.reset(); }

    QQuickWindow& window() { return window_; }
    bool ready() const { return item_ != nullptr; }
    QQuickItem* find(const QString& name) { return shell::test::findItem(window_, name); }
    QQuickItem* find(const char* name) { return find(QString::fromLatin1(name)); }
    QQuickItem* tile(const QUuid& id) { return find(QStringLiteral("mediaTile:") + idText(id)); }
    // Names such as tileSymbol repeat from tile to tile, so a search of the whole window could
    // return another tile's part. This one looks only below the given root and returns null when
    // nothing there has the name.
    QQuickItem* within(QQuickItem* root, const char* name) {
        std::vector<QQuickItem*> all;
        shell::test::collectItems(root, all);
        for (QQuickItem* i : all) {
            if (i->objectName() == QLatin1String(name)) return i;
        }
        return nullptr;
    }
    // Null when the scene did not load, when no object has the name, or when the object is of
    // another type.
    MediaBinController* bin() { return qobject_cast<MediaBinController*>(findObject("mediaBin")); }
    TimelineDropController* dropper() {
        return qobject_cast<TimelineDropController*>(findObject("timelineDropper"));
    }
    // The controllers are looked up through the QObject tree, whereas find() searches the items of
    // the window.
    QObject* findObject(const char* name) { return item_ ? item_->findChild<QObject*>(QString::fromLatin1(name)) : nullptr; }
    // Scene point of a timeline content point.
    QPoint contentPoint(double x, double y) {
        QQuickItem* scroller = find("timelineScroller");
        const QPointF origin = scroller->mapToScene(QPointF(0, 0));
        // Subtracting originX turns a place in the content into a place in the visible scroller.
        // Only x is corrected for scrolling; y counts from the scroller's top edge. The result is
        // rounded to a whole point, so times derived from it can be off by a fraction of a point.
        return QPointF(origin.x() + x - scroller->property("originX").toDouble(), origin.y() + y).toPoint();
    }
    void settle() {
        // Handling one event can post others, such as a changed binding that leads to a new
        // layout, so one pass may not be enough. Four passes take at least 20 ms.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }
    QImage grab() { return window_.grabWindow(); }
    void save(const char* name) {
        const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "media-bin";
        // The folder has to exist first, since QImage::save does not create it.
        std::filesystem::create_directories(dir);
        grab().save(QString::fromStdString((dir / name).string()));
    }
    // A press on the tile and moves past the drag distance.
    void startDrag(QQuickItem* tile) {
        // The button is still down when this returns, so the drag goes on until release() or a
        // cancel ends it.
        const QPoint at = shell::test::centreOf(tile);
        QTest::mousePress(&window_, Qt::LeftButton, Qt::NoModifier, at);
        // With a drag distance of 10, far is 14 and the moves land 7 and 14 points from the press:
        // the first is still within the distance, the second is past it.
        const int far = QGuiApplication::styleHints()->startDragDistance() + 4;
        QTest::mouseMove(&window_, at + QPoint(far / 2, 0));
        QTest::mouseMove(&window_, at + QPoint(far, 0));
        settle();
    }
    void moveTo(QPoint p) {
        QTest::mouseMove(&window_, p);
        settle();
    }
    void release(QPoint p) {
        // The drop happens at p, so p should be where the last move left the pointer.
        QTest::mouseRelease(&window_, Qt::LeftButton, Qt::NoModifier, p);
        settle();
    }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> item_;
};

class MediaBinView : public TimelineTest {
protected:
    // Reads the editor on each call, so it follows along when a test puts a new controller in
    // place.
    editor_model::EditorModel& model() { return editor->model(); }
};

TEST_F(MediaBinView, EmptyBinSaysHowMediaComesInWhateverTheSearch) {
    openTimeline(timelineOf({}));
    model().setMedia({});
    BinWindow w(*editor);
    ASSERT_TRUE(w.ready());
    EXPECT_TRUE(shown(w.find("mediaEmptyState")));
    EXPECT_EQ(textOf(w.find("mediaEmptyTitle")), "Drag media here");
    EXPECT_EQ(textOf(w.find("mediaEmptyMessage")), "or use Import. Then drag clips onto the timeline.");
    w.save("empty-bin.png");
    // A search on a bin with no media keeps the empty state. A search that merely hides existing
    // tiles does not show it, as the end of the next test checks.
    w.bin()->setMediaSearch("xyz");
    w.settle();
    EXPECT_TRUE(shown(w.find("mediaEmptyState")));
}

TEST_F(MediaBinView, TilesShowPosterOrSymbolBadgeAndOneLineName) {
    openTimeline(timelineOf({}));
    // A duration of 0 and no thumbnails is how an item looks before it has been probed: the tile
    // shows the film symbol and no badge.
    MediaItem probing = mediaItem("holiday", MediaKind::video, 0);
    const MediaItem song = mediaItem("song", MediaKind::audio, 125);
    const MediaItem still = mediaItem("poster", MediaKind::image, 5);
    // 300 letters without a space give no place to break the line, so the name can only be cut
    // short.
    const MediaItem longName = mediaItem(QString(300, QLatin1Char('n')), MediaKind::video, 3);
    model().setMedia({probing, song, still, longName});
    BinWindow w(*editor);
    ASSERT_TRUE(w.ready());

    QQuickItem* videoTile = w.tile(probing.id);
    ASSERT_NE(videoTile, nullptr);
    EXPECT_TRUE(shown(w.within(videoTile, "tileSymbol")));
    EXPECT_EQ(w.within(videoTile, "tileSymbol")->property("name").toString(), "film");
    EXPECT_FALSE(shown(w.within(videoTile, "tileBadge")));

    // The probe fills it in.
    probing.duration = 65;
    probing.thumbs = solid(Qt::red);
    auto media = model().media();
    // The same id goes back at the same index with new contents. The pointer check below relies on
    // this to tell an updated tile from a new one.
    media[0] = probing;
    model().setMedia(media);
    w.settle();
    EXPECT_EQ(w.tile(probing.id), videoTile) << "the tile is repainted, not remade";
    EXPECT_FALSE(shown(w.within(videoTile, "tileSymbol")));
    // 65 s is 1 minute and 5 seconds, and the seconds are padded to two digits.
    EXPECT_EQ(textOf(w.within(videoTile, "tileBadgeText")), "1:05");
    const QImage image = w.grab();
    QQuickItem* poster = w.within(videoTile, "tilePoster");
    // The scene point is used directly as a pixel index into the grabbed image, which holds at a
    // device pixel ratio of 1.
    const QPoint inside = poster->mapToScene(QPointF(poster->width() * 0.3, poster->height() / 2)).toPoint();
    const QColor seen = image.pixelColor(inside);
    EXPECT_GT(seen.red(), 200);
    EXPECT_LT(seen.green(), 40);

    QQuickItem* audioTile = w.tile(song.id);
    EXPECT_EQ(w.within(audioTile, "tileSymbol")->property("name").toString(), "waveform");
    EXPECT_EQ(textOf(w.within(audioTile, "tileBadgeText")), "2:05");
    // A still shows a word instead of a time, although its item has a duration of 5.
    EXPECT_EQ(textOf(w.within(w.tile(still.id), "tileBadgeText")), "IMAGE");

    // Two columns, 8 points apart, each half of the panel.
    const QPointF first = videoTile->mapToScene(QPointF(0, 0));
    const QPointF second = audioTile->mapToScene(QPointF(0, 0));
    // (300 - 8) / 2 = 146 for each tile, and the next column starts 146 + 8 = 154 points further
    // right.
    EXPECT_DOUBLE_EQ(videoTile->width(), 146);
    EXPECT_DOUBLE_EQ(second.x() - first.x(), 154);
    EXPECT_DOUBLE_EQ(second.y(), first.y());
    QQuickItem* longTile = w.tile(longName.id);
    EXPECT_DOUBLE_EQ(longTile->width(), 146);
    QQuickItem* name = w.within(longTile, "tileName");
    EXPECT_EQ(name->property("lineCount").toInt(), 1);
    EXPECT_TRUE(name->property("truncated").toBool());
    w.save("bin.png");

    w.bin()->setMediaSearch("xyz");
    w.settle();
    EXPECT_EQ(w.tile(probing.id), nullptr);
    // The bin still holds four items and the search only hides them, so the invitation to drag
    // media in would be wrong here.
    EXPECT_FALSE(shown(w.find("mediaEmptyState")));
}

TEST_F(MediaBinView, FileDragOverThePanelOutlinesItAndDropImports) {
    openTimeline(timelineOf({}));
    BinWindow w(*editor);
    ASSERT_TRUE(w.ready());
    QList<QList<QUrl>> imports;
    // This importer only records what it is given, so the test sees the exact URLs of each call
    // and no media is analysed.
    w.bin()->setImporter([&](const QList<QUrl>& urls) { imports.append(urls); });
    QTemporaryDir dir;
    QFile file(dir.filePath("clip.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file.fileName())});
    QQuickItem* panel = w.find("mediaPanel");
    const QPoint at = shell::test::centreOf(panel);
    // The drag events are built by hand and sent straight to the window. They keep the order of a
    // real drag: enter, move, then leave or drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.window(), &enter);
    QDragMoveEvent move(at + QPoint(1, 1), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.window(), &move);
    w.settle();
    EXPECT_TRUE(editor->mediaUi()->mediaDropTargeted());
    const QImage outlined = w.grab();
    const QPointF corner = panel->mapToScene(QPointF(0, 0));
    // White-ish pixels along the left edge, 4 points outside the panel, where dashes are drawn.
    auto lightPixels = [&](const QImage& image) {
        int light = 0;
        // Ten rows at each end are left out to stay away from the corners.
        for (int y = 10; y < static_cast<int>(panel->height()) - 10; ++y) {
            if (image.pixelColor(static_cast<int>(corner.x()) - 4, static_cast<int>(corner.y()) + y).lightness() > 110) ++light;
        }
        return light;
    };
    const int light = lightPixels(outlined);
    // The outline is dashed, so only some rows are light, and a lower bound is checked instead of
    // an exact count.
    EXPECT_GT(light, 5);
    w.save("file-drop-outline.png");

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&w.window(), &leave);
    w.settle();
    EXPECT_FALSE(editor->mediaUi()->mediaDropTargeted());
    // No light pixel is left in the same column, which shows that the ones counted before belonged
    // to the outline.
    EXPECT_EQ(lightPixels(w.grab()), 0);
    // The leave event ended the first drag, so the window needs a new enter and move before it can
    // take the drop.
    QCoreApplication::sendEvent(&w.window(), &enter);
    QCoreApplication::sendEvent(&w.window(), &move);
    w.settle();

    QDropEvent drop(at + QPoint(1, 1), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.window(), &drop);
    w.settle();
    EXPECT_FALSE(editor->mediaUi()->mediaDropTargeted());
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0], QList<QUrl>{QUrl::fromLocalFile(file.fileName())});
}

TEST_F(MediaBinView, DraggingATileShowsTheGhostAndReleasingAddsTheClip) {
    openTimeline(timelineOf({}));
    MediaItem talk = mediaItem("talk", MediaKind::video, 3, true);
    talk.thumbs = solid(QColor(40, 160, 220));
    model().setMedia({talk});
    model().setClips({});
    BinWindow w(*editor);
    ASSERT_TRUE(w.ready());
    // Every position below depends on this zoom: x = 350 is 350 / 70 = 5 s and x = 140 is 2 s.
    ASSERT_EQ(editor->session().pxPerSec(), 70);
    auto* bin = w.bin();
    ASSERT_NE(bin, nullptr);
    int begun = 0;
    std::optional<QUuid> draggingAtBegin;
    QObject::connect(&model(), &editor_model::EditorModel::draggingChanged, [&] {
        // The signal also comes when dragging is cleared at the end. Only changes to a set value
        // count as a start.
        if (model().dragging()) {
            ++begun;
            draggingAtBegin = model().dragging();
        }
    });

    bool draggingWhenGhostCame = false;
    QObject::connect(editor->timelineUi(), &TimelineUiState::ghostStartChanged, [&] {
        // Records an order: by the time the ghost gets a start, the model must already say which
        // item is being dragged.
        if (editor->timelineUi()->ghostStart() && begun == 1) draggingWhenGhostCame = model().dragging().has_value();
    });

    QQuickItem* tile = w.tile(talk.id);
    ASSERT_NE(tile, nullptr);
    w.startDrag(tile);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(draggingAtBegin, talk.id);
    QQuickItem* proxy = w.find("mediaDragProxy");
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->isVisible());
    EXPECT_EQ(proxy->width(), 104);
    const QString payload = proxy->property("payloadText").toString();
    EXPECT_EQ(QUuid(payload), talk.id);
    // The QUuid comparison above accepts either case; this one also fixes the exact spelling of
    // the payload.
    EXPECT_EQ(payload, idText(talk.id));

    // Over the timeline: the temporary audio row appears and the ghost follows.
    w.moveTo(w.contentPoint(350, 40));
    // The first move enters the timeline, and this one, a point lower, is a move within it. The
    // time stays the same because x does.
    w.moveTo(w.contentPoint(350, 41));
    EXPECT_EQ(begun, 1);
    EXPECT_TRUE(draggingWhenGhostCame);
    // The tolerance of 0.02 s is 1.4 points at this zoom, enough for the rounding in contentPoint.
    // A missing start reads as -1 and fails the check.
    EXPECT_NEAR(editor->timelineUi()->ghostStart().value_or(-1), 5.0, 0.02);
    EXPECT_EQ(editor->timelineUi()->ghostRow(), 0);
    EXPECT_TRUE(w.dropper()->ghostVisible());
    // One video row plus the temporary audio row, which is there because the item has sound.
    EXPECT_EQ(w.dropper()->timeline()->rows().size(), 2u);
    QQuickItem* ghost = w.find("dropGhost");
    ASSERT_NE(ghost, nullptr);
    EXPECT_TRUE(ghost->isVisible());
    // 3 s at 70 points a second is 210, and the ghost is drawn 2 points narrower.
    EXPECT_EQ(ghost->width(), 208);
    EXPECT_NE(w.find("ghostFilmstrip"), nullptr);
    w.save("tile-ghost.png");

    // Out of the timeline and back.
    w.moveTo(shell::test::centreOf(w.find("mediaPanel")));
    // The ghost item is kept and only hidden, so the same pointer serves for the check after the
    // return.
    EXPECT_FALSE(ghost->isVisible());
    w.moveTo(w.contentPoint(140, 40));
    w.moveTo(w.contentPoint(140, 41));
    EXPECT_TRUE(ghost->isVisible());

    // The tab must be media before the drop, or the later check that it has stayed there would
    // prove nothing.
    ASSERT_EQ(editor->session().tab(), editor_model::EditorTab::media);
    w.release(w.contentPoint(140, 41));
    // One item with sound becomes two clips, the video first and its audio second.
    ASSERT_EQ(model().clips().size(), 2);
    EXPECT_DOUBLE_EQ(model().clips()[0]->start, 2.0);
    EXPECT_EQ(model().clips()[1]->kind, MediaKind::audio);
    // The new clip is selected, and the media panel stays for the next drag.
    EXPECT_EQ(model().selected(), model().clips()[0]->id);
    EXPECT_EQ(editor->session().tab(), editor_model::EditorTab::media);
    // A click on the clip is a selection of the user's own: the inspector comes up.
    editor->model().selectOnly(model().clips()[1]->id);
    EXPECT_EQ(editor->session().tab(), editor_model::EditorTab::properties);
    EXPECT_FALSE(model().dragging());
    EXPECT_FALSE(editor->timelineUi()->ghostStart());
    EXPECT_FALSE(proxy->isVisible());
}

TEST_F(MediaBinView, ATileDragEndingElsewhereLeavesNoTrace) {
    openTimeline(timelineOf({}));
    const MediaItem talk = mediaItem("talk", MediaKind::video, 3, true);
    model().setMedia({talk});
    model().setClips({});
    BinWindow w(*editor);
    ASSERT_TRUE(w.ready());

    // Released over the media panel.
    w.startDrag(w.tile(talk.id));
    w.moveTo(w.contentPoint(350, 41));
    // The temporary row has to be seen here for the later return to one row to mean anything.
    EXPECT_EQ(w.dropper()->timeline()->rows().size(), 2u);
    w.moveTo(shell::test::centreOf(w.find("mediaPanel")) + QPoint(0, 1));
    w.release(shell::test::centreOf(w.find("mediaPanel")) + QPoint(0, 1));
    EXPECT_FALSE(model().dragging());
    EXPECT_FALSE(editor->timelineUi()->ghostStart());
    EXPECT_EQ(w.dropper()->timeline()->rows().size(), 1u);
    EXPECT_TRUE(model().clips().isEmpty());
    EXPECT_FALSE(editor->mediaUi()->mediaDropTargeted()) << "a tile drag never outlines the panel";

    // Cancelled with Escape over the timeline.
    w.startDrag(w.tile(talk.id));
    w.moveTo(w.contentPoint(350, 41));
    EXPECT_TRUE(model().dragging());
    QTest::keyClick(&w.window(), Qt::Key_Escape);
    w.settle();
    EXPECT_FALSE(model().dragging());
    EXPECT_FALSE(editor->timelineUi()->ghostStart());
    EXPECT_EQ(w.dropper()->timeline()->rows().size(), 1u);
    // Escape ended the drag while the button was still down. Letting go over the timeline
    // afterwards must not add a clip.
    w.release(w.contentPoint(350, 41));
    EXPECT_TRUE(model().clips().isEmpty());
}

TEST_F(MediaBinView, AnAudioGhostDrawsTheWaveform) {
    openTimeline(timelineOf({}));
    MediaItem song = mediaItem("song", MediaKind::audio, 4);
    // 800 equal values spread over the 4 s of the song, so there is a level to draw along the
    // whole ghost.
    song.waveform = editor_model::Waveform(std::vector<float>(800, 0.8f));
    model().setMedia({song});
    BinWindow w(*editor);
    ASSERT_TRUE(w.ready());
    w.startDrag(w.tile(song.id));
    w.moveTo(w.contentPoint(70, 40));
    w.moveTo(w.contentPoint(70, 41));
    EXPECT_NE(w.find("ghostWaveform"), nullptr);
    // An audio item has no pictures, so the filmstrip is absent from the scene altogether.
    EXPECT_EQ(w.find("ghostFilmstrip"), nullptr);
    w.save("audio-ghost.png");
    // Ends the drag away from the timeline before the window is destroyed.
    w.release(shell::test::centreOf(w.find("mediaPanel")));
}

// Answers inside the call itself, with a fixed list and without regard to the filters, so no
// dialog opens and the URLs are delivered before pickFiles returns.
class PickOnce final : public FilePicker {
public:
    explicit PickOnce(QList<QUrl> urls) : urls_(std::move(urls)) {}
    void pickFiles(const QStringList&, std::function<void(const QList<QUrl>&)> done) override { done(urls_); }

private:
    QList<QUrl> urls_;
};

TEST_F(MediaBinView, ImportedClipWithSoundGoesFromTheBinToTheTimeline) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The last line of the test uses the difference to unset it or put the old value
    // back.
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    // Set before the analyzer is created, so that whatever is cached under this variable lands in
    // the temporary folder.
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
    const std::string path = dir.filePath("trip.mp4").toStdString();
    mediakit::fixtures::Video clipFile;
    clipFile.seconds = 14;
    clipFile.sound = mediakit::fixtures::Tone{};
    mediakit::fixtures::write_video(path, clipFile);

    auto p = parts();
    p.player = fakePlayer;
    // A real analyzer is used here, so duration, thumbnails and waveform come from reading the
    // written video.
    p.analysis = std::make_shared<editor_model::MediaAnalyzer>();
    // This test builds its controller by hand instead of calling openTimeline, so it also has to
    // show it, run the clock and complete the pending builds before the window is made.
    editor = std::make_unique<EditorController>(
        EditorArgs{QStringLiteral("Trip"), QString::fromLatin1(projectPath), timelineOf({}), [] {}}, p);
    editor->shown();
    clock->advance(0);
    while (!builder->pending.empty()) builder->complete(0, false);
    model().setMedia({});
    model().setClips({});
    {
        // The inner scope destroys the window before the final wait for the pool and the restoring
        // of the cache variable.
        BinWindow w(*editor);
        ASSERT_TRUE(w.ready());
    ASSERT_TRUE(w.ready());
        w.bin()->setFilePicker(std::make_shared<PickOnce>(QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(path))}));
        w.bin()->importViaPanel();
        w.settle();
        ASSERT_EQ(model().media().size(), 1);
        const QUuid id = model().media()[0].id;
        QQuickItem* tile = w.tile(id);
        ASSERT_NE(tile, nullptr) << "the tile shows at once";
        // The item is in the bin before its analysis has filled it in, so the tile starts with the
        // symbol, like the unprobed item in the earlier test.
        EXPECT_EQ(w.within(tile, "tileSymbol")->property("name").toString(), "film");

        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Waiting for the pool finishes the background work, and the event pass after it
                // delivers results queued for this thread. Both are repeated until the condition
                // holds or 60 s have passed.
                editor_model::waitForMediaPool();
                QCoreApplication::processEvents();
                const auto& m = model().media()[0];
                // All three values are needed before the drag: the thumbnails and duration for the
                // tile checks, and hasAudio because the drop adds the second clip only for an item
                // with sound.
                return !m.thumbs.empty() && m.duration > 0 && m.hasAudio;
            },
            60000));
        w.settle();
        EXPECT_EQ(textOf(w.within(tile, "tileBadgeText")), "0:14");
        EXPECT_FALSE(shown(w.within(tile, "tileSymbol")));

        w.startDrag(tile);
        w.moveTo(w.contentPoint(140, 40));
        w.moveTo(w.contentPoint(140, 41));
        w.release(w.contentPoint(140, 41));
        ASSERT_EQ(model().clips().size(), 2);
        const auto& video = model().clips()[0];
        const auto& sound = model().clips()[1];
        EXPECT_EQ(video->kind, MediaKind::video);
        EXPECT_DOUBLE_EQ(video->start, 2.0);
        EXPECT_EQ(sound->kind, MediaKind::audio);
        // The shared linkId ties the two halves of the imported clip together.
        EXPECT_EQ(video->linkId, sound->linkId);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                editor_model::waitForMediaPool();
                QCoreApplication::processEvents();
                // The size is tested first, so index 1 is read only when there is a second clip.
                return model().clips().size() == 2 && !model().clips()[1]->waveform.empty();
            },
            60000));
        w.settle();
        w.save("imported-clip-on-timeline.png");
    }
    // Work still in the pool must end while the cache variable points to the temporary folder and
    // that folder exists. Both change right after this.
    editor_model::waitForMediaPool();
    if (oldCache.isNull()) qunsetenv("XDG_CACHE_HOME"); else qputenv("XDG_CACHE_HOME", oldCache);
}

}  // namespace
}  // namespace kestrova::timeline::testing
