// The media bin's controller and grid model, and the timeline's drop controller,
// against an editor on the stand-in engine with media analysis that decodes nothing.
#include "timeline/media_bin_controller.hpp"
#include "timeline/media_import_rules.hpp"
#include "timeline/timeline_drop_controller.hpp"
#include "timeline/widget_file_picker.hpp"
#include "timeline_test_support.hpp"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace kestrova::timeline::testing {
namespace {

using editor_model::MediaItem;
using editor_model::MediaKind;

// The path is made up and no file is created for it. With hasAudio set, dragging a video also
// brings up an audio row, and dropping it adds a linked sound clip.
MediaItem mediaItem(const char* name, MediaKind kind, double duration, bool hasAudio = false) {
    MediaItem m;
    m.id = QUuid::createUuid();
    m.name = QString::fromLatin1(name);
    m.url = QUrl::fromLocalFile(QStringLiteral("/media/") + m.name);
    m.kind = kind;
    m.duration = duration;
    m.hasAudio = hasAudio;
    return m;
}

// Answers inside the pickFiles call itself, so a test can look at the imports as soon as
// importViaPanel returns. An empty answer plays the part of a cancelled panel.
class FakePicker final : public FilePicker {
public:
    void pickFiles(const QStringList& filters, std::function<void(const QList<QUrl>&)> done) override {
        ++opened;
        seenFilters = filters;
        done(answer);
    }
    QList<QUrl> answer;
    QStringList seenFilters;
    int opened = 0;
};

// Runs the bin and the drop controller side by side. Neither is given the other: a drag begun in
// the bin reaches the drop side through the editor and timeline they share.
class MediaBinTest : public TimelineTest {
protected:
    // The base set-up and openTimeline come first, because the controllers are handed plain
    // pointers to the editor and the timeline, which have to exist by then.
    void SetUp() override {
        TimelineTest::SetUp();
        openTimeline(timelineOf({}));
        bin = std::make_unique<MediaBinController>();
        bin->setEditor(editor.get());
        // Each call is stored as its own list, so a test can tell one import of three files from
        // three imports of one.
        bin->setImporter([this](const QList<QUrl>& urls) { imports.append(urls); });
        dropper = std::make_unique<TimelineDropController>();
        dropper->setTimeline(timeline.get());
    }
    // The controllers hold plain pointers into what the base class owns, so they go first. Left to
    // the destructor, they would outlive the base class's TearDown.
    void TearDown() override {
        dropper.reset();
        bin.reset();
        TimelineTest::TearDown();
    }
    editor_model::EditorModel& model() { return editor->model(); }
    // Changes a copy and sets the whole list again, so the model gets one media change with the
    // new item at the end.
    QUuid add(const MediaItem& item) {
        auto media = model().media();
        media.append(item);
        model().setMedia(media);
        return item.id;
    }
    // At 100 points per second.
    void zoom100() { editor->session().setPxPerSec(100); }
    QString touch(const char* name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    }

    QTemporaryDir dir;
    std::unique_ptr<MediaBinController> bin;
    std::unique_ptr<TimelineDropController> dropper;
    QList<QList<QUrl>> imports;
};

TEST_F(MediaBinTest, GridModelChangesByRowsAndResetsOnlyOnANewSearch) {
    add(mediaItem("beach", MediaKind::video, 0));
    add(mediaItem("song", MediaKind::audio, 30));
    MediaBinModel* grid = bin->media();
    ASSERT_EQ(grid->rowCount(), 3);  // the fixture's own item first

    // The spies are attached after the two adds above, so those rows are not counted.
    QSignalSpy changed(grid, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(grid, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(grid, &QAbstractItemModel::modelReset);

    // A probe fills one item: one row repaints.
    auto media = model().media();
    QImage red(160, 90, QImage::Format_RGB32);
    red.fill(Qt::red);
    // Index 1 is the beach item, behind the fixture's own. Its duration and thumbnail go in with
    // one setMedia call, which is why a single dataChanged is expected.
    media[1].duration = 65;
    media[1].thumbs = editor_model::ThumbStrip({std::make_shared<const QImage>(red)});
    model().setMedia(media);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    const QModelIndex row1 = grid->index(1);
    EXPECT_EQ(grid->data(row1, MediaBinModel::BadgeRole).toString(), "1:05");
    EXPECT_TRUE(grid->data(row1, MediaBinModel::HasPosterRole).toBool());
    EXPECT_EQ(grid->data(row1, MediaBinModel::PosterRole).value<QImage>().pixelColor(5, 5), QColor(Qt::red));

    // An import appends rows.
    add(mediaItem("intro", MediaKind::image, 5));
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(grid->data(grid->index(3), MediaBinModel::BadgeRole).toString(), "IMAGE");

    // A new search resets; the same words with spaces around do not.
    bin->setMediaSearch("so");
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(grid->rowCount(), 1);
    bin->setMediaSearch(" so\t");
    EXPECT_EQ(reset.size(), 1);
    // The search text is kept as typed, spaces and tab included. Trimming belongs to the
    // filtering, so the text is not rewritten under the user's hands.
    EXPECT_EQ(editor->mediaUi()->mediaSearch(), " so\t");
    // Row 0 of the filtered grid is the song, which is item 2 of the whole list. The id is handed
    // out in upper case and still parses back to the same QUuid.
    const QString id = grid->data(grid->index(0), MediaBinModel::ItemIdRole).toString();
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(QUuid(id), model().media()[2].id);
}

TEST_F(MediaBinTest, HasMediaFollowsTheWholeListNotTheSearch) {
    // Takes out the fixture's own item, so that the add below is a real change from no media to
    // some.
    model().setMedia({});
    EXPECT_FALSE(bin->hasMedia());
    QSignalSpy spy(bin.get(), &MediaBinController::hasMediaChanged);
    add(mediaItem("beach", MediaKind::video, 3));
    EXPECT_TRUE(bin->hasMedia());
    bin->setMediaSearch("xyz");
    EXPECT_TRUE(bin->hasMedia());
    EXPECT_EQ(bin->media()->rowCount(), 0);
    // One signal for the first item and none for the search, even though the search left the grid
    // with no rows.
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(MediaBinTest, ImportButtonImportsThePickedFilesOnceInOrder) {
    // The test keeps its own share of the picker, so it can change the answer between two calls
    // and read what was recorded.
    auto picker = std::make_shared<FakePicker>();
    bin->setFilePicker(picker);
    const QString b = touch("b.mov");
    const QString a = touch("a.png");
    picker->answer = {QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)};
    bin->importViaPanel();
    EXPECT_EQ(picker->opened, 1);
    EXPECT_EQ(picker->seenFilters, mediaFileFilters());
    ASSERT_EQ(imports.size(), 1);
    // The file b.mov comes before a.png, so a sorted list would fail here.
    EXPECT_EQ(imports[0], (QList<QUrl>{QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}));

    picker->answer = {};  // cancelled
    bin->importViaPanel();
    // Still one import: a cancelled panel does not call the importer with an empty list.
    EXPECT_EQ(imports.size(), 1);
}

TEST_F(MediaBinTest, WithoutAPickerTheFileDialogTakesSeveralFilesAndACancelImportsNothing) {
    // A widgets application, as the program is: its own file dialog, not the view's.
    ASSERT_TRUE(WidgetFilePicker::available());
    QSignalSpy spy(bin.get(), &MediaBinController::openPanelRequested);
    bin->importViaPanel();
    // importViaPanel has already returned while the dialog is open, so it does not wait for the
    // answer. That is what lets the test find the dialog here and reject it.
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), mediaFileFilters());
    // The signal that asks the view to open a panel stays silent when the widget dialog takes the
    // request; otherwise two panels could open.
    EXPECT_EQ(spy.size(), 0);
    dialog->reject();
    // Delivers events queued by the reject, so that an import arriving late would still be seen.
    QCoreApplication::processEvents();
    EXPECT_TRUE(imports.empty());
}

TEST_F(MediaBinTest, FileDropImportsLocalFilesInOneCallAndIsAlwaysAccepted) {
    const QString one = touch("one.mp4");
    const QString two = touch("two.wav");
    const QString three = touch("three.jpg");
    // The order three, one, two is neither alphabetical nor the order in which the files were
    // made, so it can come only from the drop itself.
    EXPECT_TRUE(bin->handleFileDrop({QUrl::fromLocalFile(three), QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)}));
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0], (QList<QUrl>{QUrl::fromLocalFile(three), QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)}));

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // Nothing in this drop can be imported. It is accepted all the same, but the importer is not
    // called.
    EXPECT_TRUE(bin->handleFileDrop({QUrl(QStringLiteral("https://example.com/a.mp4")),
                                     QUrl::fromLocalFile(dir.filePath("folder"))}));
    EXPECT_EQ(imports.size(), 1);
}

TEST_F(MediaBinTest, WithoutTheMediaKitFilesStillEnterTheBinUnprobed) {
    // An empty function means no importer, and the bin then adds the items itself. It takes the
    // name without its extension and the kind from the extension in either case, and leaves the
    // duration at 0.
    bin->setImporter({});
    const QString clip = touch("Holiday.MOV");
    const qsizetype before = model().media().size();
    bin->handleFileDrop({QUrl::fromLocalFile(clip), QUrl::fromLocalFile(clip)});  // duplicates come in again
    ASSERT_EQ(model().media().size(), before + 2);
    const MediaItem& added = model().media().back();
    EXPECT_EQ(added.name, "Holiday");
    EXPECT_EQ(added.kind, MediaKind::video);
    EXPECT_EQ(added.duration, 0);
}

TEST_F(MediaBinTest, ATileDragEndingAnywhereClearsItsState) {
    model().setClips({});
    const QUuid id = add(mediaItem("talk", MediaKind::video, 5, true));
    // This is the form of id the grid hands out, upper case without braces. Other tests pass the
    // form with braces, so both have to parse.
    bin->beginTileDrag(id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(model().dragging(), id);
    // A video with sound over a timeline without audio rows shows one.
    EXPECT_EQ(timeline->rows().size(), 2u);
    dropper->dropEntered(350, 40);
    EXPECT_TRUE(dropper->ghostVisible());
    // Leaving the timeline and ending the drag are separate calls. After both, the dragged id, the
    // ghost and the temporary audio row have to be gone, or the timeline would keep an empty row.
    dropper->dropExited();
    bin->endTileDrag();
    EXPECT_FALSE(model().dragging());
    EXPECT_FALSE(editor->timelineUi()->ghostStart());
    EXPECT_EQ(timeline->rows().size(), 1u);

    // Text that does not parse as an id leaves nothing dragged.
    bin->beginTileDrag("not an id");
    EXPECT_FALSE(model().dragging());
}

TEST_F(MediaBinTest, GhostFollowsThePointerAndShowsTheDraggedItem) {
    // Rows V1, V2, A1.
    dropper.reset();
    bin.reset();
    timeline.reset();
    openTimeline(timelineOf({clipRecord(clipA, 0, 1, "video", 1), clipRecord(clipB, 20, 1, "audio", 0)}));
    bin = std::make_unique<MediaBinController>();
    bin->setEditor(editor.get());
    dropper = std::make_unique<TimelineDropController>();
    dropper->setTimeline(timeline.get());
    const MediaItem three = mediaItem("three", MediaKind::video, 3);
    const MediaItem none = mediaItem("none", MediaKind::video, 0);
    const MediaItem tenth = mediaItem("tenth", MediaKind::audio, 0.1);
    model().setMedia({three, none, tenth});
    ASSERT_EQ(timeline->rows().size(), 3u);
    ASSERT_EQ(editor->session().pxPerSec(), 70);

    EXPECT_FALSE(dropper->ghostVisible());
    dropper->dropEntered(350, 40);
    EXPECT_FALSE(dropper->ghostVisible()) << "no ghost without a dragged item";

    bin->beginTileDrag(three.id.toString());
    dropper->dropEntered(350, 100);
    EXPECT_EQ(dropper->ghostStart().toDouble(), 5.0);
    EXPECT_EQ(dropper->ghostRow(), 1);
    EXPECT_TRUE(dropper->ghostVisible());
    EXPECT_EQ(dropper->ghostRect(), QRectF(351, 88, 208, 48));
    EXPECT_FALSE(dropper->ghostIsAudio());
    EXPECT_EQ(dropper->ghostSource(), three.url.toLocalFile());
    EXPECT_EQ(dropper->ghostSpan(), 3);

    // Both directions are held at their limits: x -40 gives time 0, and y 1,000 gives the last
    // row.
    dropper->dropUpdated(-40, 1000);
    EXPECT_EQ(dropper->ghostStart().toDouble(), 0.0);
    EXPECT_EQ(dropper->ghostRow(), 2);
    dropper->dropUpdated(350, 10);
    EXPECT_EQ(dropper->ghostRow(), 0);
    dropper->dropExited();
    EXPECT_FALSE(dropper->ghostVisible());
    EXPECT_FALSE(dropper->ghostStart().isValid());
    // Row 0 is also the value without a ghost, so the row alone does not tell whether one is
    // shown; ghostVisible or an invalid ghostStart does.
    EXPECT_EQ(dropper->ghostRow(), 0);
    dropper->dropEntered(700, 160);
    EXPECT_TRUE(dropper->ghostVisible());
    EXPECT_EQ(dropper->ghostRect().x(), 701);

    // The pointer does not move between these two drags. The position stays from the last
    // dropEntered, and the new item alone changes the body.
    bin->beginTileDrag(none.id.toString());
    EXPECT_EQ(dropper->ghostRect().width(), 208);
    // With no known length the body is drawn as 3 seconds, 208 wide, but the span is 0.01. The two
    // fall back differently, and the span stays above zero.
    EXPECT_EQ(dropper->ghostSpan(), 0.01);
    bin->beginTileDrag(tenth.id.toString());
    EXPECT_EQ(dropper->ghostRect().width(), 12);
    EXPECT_TRUE(dropper->ghostIsAudio());

    // Neither dropExited nor endTileDrag is called here: the ghost has to go as soon as its item
    // has left the media list.
    model().setMedia({three, none});  // the dragged item is removed
    EXPECT_FALSE(dropper->ghostVisible());
}

TEST_F(MediaBinTest, DropAddsTheClipAndItsLinkedSoundWithoutAnUndoStep) {
    zoom100();
    const MediaItem talk = mediaItem("talk", MediaKind::video, 5, true);
    model().setMedia({talk});
    model().setClips({});
    // Track 0 holds a clip over [3, 6).
    model().setClips({editor_model::TimelineClip::placed(talk, 0, 3, 3, std::nullopt)});
    // Compared with the value after the drop, since the set-up itself may or may not have left
    // something to undo.
    const bool couldUndo = model().canUndo();

    bin->beginTileDrag(talk.id.toString());
    ASSERT_EQ(timeline->rows().size(), 2u);  // V1 and the temporary audio row
    dropper->dropEntered(430, 40);
    // At 100 points per second x 430 is 4.3 s. The pointer is over V1, but 5 seconds from 4.3
    // would run into the clip over [3, 6), so the video goes to track 1, which had no row before.
    // The sound finds audio track 0 free.
    EXPECT_TRUE(dropper->performDrop(430, 40));

    ASSERT_EQ(model().clips().size(), 3);
    const auto& video = model().clips()[1];
    const auto& sound = model().clips()[2];
    EXPECT_EQ(video->kind, MediaKind::video);
    EXPECT_EQ(video->track, 1);
    EXPECT_DOUBLE_EQ(video->start, 4.3);
    EXPECT_EQ(sound->kind, MediaKind::audio);
    EXPECT_EQ(sound->track, 0);
    EXPECT_DOUBLE_EQ(sound->start, 4.3);
    ASSERT_TRUE(video->linkId);
    // Two empty link ids would also be equal, which is why the assertion before this one is
    // needed.
    EXPECT_EQ(video->linkId, sound->linkId);
    EXPECT_EQ(model().selected(), video->id);
    EXPECT_EQ(model().canUndo(), couldUndo);
    EXPECT_FALSE(model().dragging());
    EXPECT_FALSE(editor->timelineUi()->ghostStart());
}

TEST_F(MediaBinTest, DropPlacesAudioOnTheFirstFreeAudioTrack) {
    zoom100();
    const MediaItem noLength = mediaItem("still coming", MediaKind::video, 0);
    const MediaItem song = mediaItem("song", MediaKind::audio, 2);
    model().setMedia({noLength, song});
    model().setClips({});

    bin->beginTileDrag(noLength.id.toString());
    // An item without a known length becomes a clip of 3 seconds, the same length the ghost showed
    // for it.
    EXPECT_TRUE(dropper->performClipDrop(0, 40));
    EXPECT_DOUBLE_EQ(model().clips().back()->duration, 3);

    model().setClips({});
    bin->beginTileDrag(song.id.toString());
    EXPECT_TRUE(dropper->performClipDrop(200, 40));  // over V1
    EXPECT_EQ(model().clips().back()->kind, MediaKind::audio);
    EXPECT_EQ(model().clips().back()->track, 0);

    // The song already covers [1, 4) on audio track 0. Dropped at x 200 it would start at 2 and
    // last 2 seconds, which overlaps, so it moves on to track 1.
    model().setClips({editor_model::TimelineClip::placed(song, 0, 1, 3, std::nullopt)});
    bin->beginTileDrag(song.id.toString());
    EXPECT_TRUE(dropper->performClipDrop(200, 40));
    EXPECT_EQ(model().clips().back()->track, 1);
}

TEST_F(MediaBinTest, DropWithoutADraggedItemAddsNothingAndClearsAll) {
    const MediaItem gone = mediaItem("gone", MediaKind::video, 2);
    model().setMedia({gone});
    const auto clipsBefore = model().clips().size();

    dropper->dropEntered(100, 40);
    // False means that no clip was made. The ghost state is cleared all the same, so a foreign
    // drag leaves nothing behind.
    EXPECT_FALSE(dropper->performClipDrop(100, 40));  // a text drag from elsewhere
    EXPECT_EQ(model().clips().size(), clipsBefore);
    EXPECT_FALSE(editor->timelineUi()->ghostStart());

    bin->beginTileDrag(gone.id.toString());
    dropper->dropEntered(100, 40);
    // The item disappears in the middle of its drag. The drop finds nothing to place but still has
    // to clear the dragged id, because the test calls nothing else that would end the drag.
    model().setMedia({});
    EXPECT_FALSE(dropper->performClipDrop(100, 40));
    EXPECT_EQ(model().clips().size(), clipsBefore);
    EXPECT_FALSE(model().dragging());
    EXPECT_FALSE(editor->timelineUi()->ghostStart());
    // The check goes by format alone: plain text passes although nothing is being dragged, and it
    // is performClipDrop that refuses it. Dropped files come as a URI list, which is turned down
    // here.
    EXPECT_TRUE(dropper->validateDrop({"text/plain"}));
    EXPECT_FALSE(dropper->validateDrop({"text/uri-list"}));
}

}  // namespace
}  // namespace kestrova::timeline::testing
