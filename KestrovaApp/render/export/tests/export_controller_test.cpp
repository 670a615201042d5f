/*
 * Runs ExportController through whole exports of small encoded clips on disk, while the save
 * dialog, the playback and the file manager are fakes that record what they were asked. A test
 * builds an Editor from a length in seconds, sets the answer of the fake chooser and calls
 * exportVideo. The answer has to be set first, because the fake replies inside that call. An
 * export that starts is encoded by a worker, so the test waits for exporting() to turn false
 * before it reads the error, the revealed path or the movie.
 */
#include "render/export/export_controller.hpp"

#include "support/export_fixture.hpp"

#include "editor_model/editor_model.hpp"
#include "ve_core/log.hpp"
#include "ve_core/url_opener.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace kestrova::render::testing {
namespace {

namespace fx = mediakit::fixtures;

// Replies before choose returns, so a test can look at exporting() or the error straight after
// exportVideo, with no dialog left open.
class FakeChooser final : public SaveLocationChooser {
public:
    // Empty until a test fills it, and empty means the dialog was cancelled.
    std::optional<QString> answer;
    int calls = 0;
    SaveRequest last;
    void choose(const SaveRequest& request, std::function<void(std::optional<QString>)> done) override {
        ++calls;
        last = request;
        done(answer);
    }
};

class FakePlayback final : public PlaybackControl {
public:
    // Tells how far an export got: still 0 after a cancelled dialog or a folder that cannot be
    // made, 1 once the export has started.
    int pauses = 0;
    void pause() override { ++pauses; }
};

class FakeRevealer final : public FileRevealer {
public:
    QStringList revealed;
    void reveal(const QString& path) override { revealed << path; }
};

// Counts the records that begin with the prefix. rfind with position 0 can match at the start
// alone, so a message holding the prefix further on adds nothing.
int countLines(const ve_core::log::Capture& capture, std::string_view prefix) {
    int n = 0;
    for (const auto& r : capture.records()) n += r.message.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// An editor with a model over a timeline of real files, and fakes for its seams.
struct Editor {
    ExportTimeline timeline;
    editor_model::EditorModel model;
    std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
    std::shared_ptr<FakePlayback> playback = std::make_shared<FakePlayback>();
    std::shared_ptr<FakeRevealer> revealer = std::make_shared<FakeRevealer>();
    // Declared last so that it is destroyed first: it was given a raw pointer to model, and its
    // destructor waits for the worker, which may still need the files of timeline.
    std::unique_ptr<ExportController> controller;

    // Zero seconds skips the clip and leaves the timeline empty, with no file written.
    explicit Editor(double seconds) {
        if (seconds > 0) {
            fx::Video v;
            v.width = 320;
            v.height = 180;
            v.fps = 30;
            v.seconds = seconds;
            v.key_frame_every = 30;
            // An empty result means the file was written. This is an EXPECT because the fatal
            // ASSERT macros return from the function and cannot be used in a constructor.
            EXPECT_EQ(fx::write_video(timeline.path("clip.mp4"), v), "");
            timeline.clip(timeline.item("clip.mp4", editor_model::MediaKind::video, seconds), 0, seconds);
        }
        model.setMedia(timeline.snap.media);
        model.setClips(timeline.snap.clips);
        model.setProjWidth(320);
        model.setProjHeight(180);
        model.setFrameRate(30);
        ExportController::Seams seams;
        seams.chooser = chooser;
        seams.playback = playback;
        seams.revealer = revealer;
        seams.services = BuildServices{std::make_shared<MediaFileProbe>(), nullptr, nullptr};
        seams.encoderThreads = 2;
        controller = std::make_unique<ExportController>(&model, seams);
        ExportOptions o;
        // The initial resolution is 1080p. Taking the project's own 320 x 180 instead means 36
        // times fewer pixels to encode for each frame.
        o.res = ExpRes::source;
        controller->setOptions(o);
    }
};

TEST(ExportController, AnEmptyTimelineSaysSoWithoutADialog) {
    Editor e(0);
    e.controller->exportVideo();
    EXPECT_EQ(e.controller->exportError(), "Nothing to export: the timeline is empty.");
    // The timeline is checked before the chooser is asked, so the user does not pick a name for an
    // export that cannot happen.
    EXPECT_EQ(e.chooser->calls, 0);
    EXPECT_FALSE(e.controller->exporting());
    EXPECT_EQ(e.controller->estSizeText(), "\u2014");
}

TEST(ExportController, ACancelledDialogChangesNothing) {
    Editor e(1);
    e.controller->exportVideo();
    EXPECT_EQ(e.chooser->calls, 1);
    // Playback is paused after a location is accepted, not when the dialog opens, so a cancel
    // leaves it running.
    EXPECT_EQ(e.playback->pauses, 0);
    EXPECT_FALSE(e.controller->exporting());
    EXPECT_EQ(e.controller->exportProgress(), 0);
    EXPECT_EQ(e.controller->exportError(), "");
}

TEST(ExportController, TheDialogProposesTheProjectNameInTheContainerOfTheCodec) {
    Editor e(1);
    // The slash and the control character both turn into a dash. The hex escape ends at the O
    // because that is not a hex digit; a letter from A to F in its place would be read as part of
    // the escape.
    e.controller->setProjectName("Trip/Day\x01One");
    // ProRes goes into a .mov although the format option still has its initial MP4.
    e.controller->setExportCodec("ProRes 422");
    const SaveRequest r = e.controller->saveRequest();
    EXPECT_EQ(r.proposedName, "Trip-Day-One.mov");
    EXPECT_EQ(r.nameFilter, "QuickTime movie (*.mov)");
    e.controller->setExportCodec("H.264");
    EXPECT_EQ(e.controller->saveRequest().nameFilter, "MPEG-4 movie (*.mp4)");
    // An unknown codec name is ignored and the last valid choice stays.
    e.controller->setExportCodec("no such codec");
    EXPECT_EQ(e.controller->exportCodec(), "H.264");
}

TEST(ExportController, ASuccessfulExportRevealsTheFileAndReportsProgress) {
    Editor e(3);
    // Given without an extension: the controller adds the one of the container, so the file to
    // expect is movie.mp4.
    e.chooser->answer = QString::fromStdString(e.timeline.path("movie"));
    std::vector<double> progress;
    QElapsedTimer clock;
    QObject::connect(e.controller.get(), &ExportController::exportProgressChanged, [&] {
        progress.push_back(e.controller->exportProgress());
    });
    // The export runs off the main thread: a timer of the main thread keeps firing
    // while it runs. (How long the main thread is ever held is the benchmark's.)
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(16);
    // Counts the ticks that fall within the export. A QTimer fires from the event loop of its
    // thread, so a main thread blocked by the encoding would leave the count at 0.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks += e.controller->exporting() ? 1 : 0; });
    ticker.start();
    // Started before the export, so that the measured time covers all of it and the limit on the
    // number of reports below is not set too low.
    clock.start();
    e.controller->exportVideo();
    EXPECT_TRUE(e.controller->exporting());
    EXPECT_EQ(e.playback->pauses, 1);
    // A second Export while one runs does nothing.
    e.controller->exportVideo();
    // Still one call: the running export is noticed before the dialog is asked again.
    EXPECT_EQ(e.chooser->calls, 1);
    ASSERT_TRUE(waitFor([&] { return !e.controller->exporting(); }));
    const qint64 took = clock.elapsed();
    ticker.stop();
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(e.controller->exportError(), "");
    const std::string expected = e.timeline.path("movie.mp4");
    EXPECT_EQ(e.controller->lastExportPath().toStdString(), expected);
    ASSERT_EQ(e.revealer->revealed.size(), 1);
    EXPECT_EQ(e.revealer->revealed.front().toStdString(), expected);
    // 3 seconds at 30 frames a second.
    EXPECT_EQ(readMovie(expected).frames, 90);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    // Stops before the last entry, which was just checked to be 1.0. The earlier ones may not pass
    // 0.99 and may not go backwards, so the bar cannot look finished while work remains.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_LE(progress[i], 0.99);
        EXPECT_LE(progress[i], progress[i + 1]);
    }
    // The exporter reports at most ten times a second of its own time; a busy main
    // thread may take them in bursts, but never more of them.
    EXPECT_LE(static_cast<qint64>(progress.size()), took / 100 + 2);
    // The next dialog opens where this file went.
    EXPECT_EQ(e.controller->saveRequest().folder, e.timeline.dir.path());
}

TEST(ExportController, StoppingEndsAtOnceAndLeavesNoFile) {
    // Long enough, at 300 frames, for the cancel to arrive while the worker is still encoding.
    Editor e(10);
    e.chooser->answer = QString::fromStdString(e.timeline.path("long.mp4"));
    // Has to exist before the export begins, as it is what the log lines are counted from.
    ve_core::log::Capture capture;
    e.controller->exportVideo();
    // Progress above 0 shows that the worker is under way. A cancel before that point could pass
    // without any cleaning up to do.
    ASSERT_TRUE(waitFor([&] { return e.controller->exportProgress() > 0; }));
    // The editor is free at once, in the same call; the worker cleans up after.
    e.controller->cancelExport();
    EXPECT_FALSE(e.controller->exporting());
    EXPECT_EQ(e.controller->exportProgress(), 0);
    EXPECT_EQ(e.controller->exportError(), "");
    EXPECT_EQ(countLines(capture, "[export] cancelled"), 1);
    e.controller.reset();  // waits for the worker to clean up
    EXPECT_FALSE(std::filesystem::exists(e.timeline.path("long.mp4")));
    // Looked at after the controller is gone, since the worker may hold its unfinished .part file
    // until then.
    for (const auto& f : std::filesystem::directory_iterator(e.timeline.dir.path().toStdString())) {
        EXPECT_NE(f.path().extension(), ".part");
    }
}

TEST(ExportController, AMissingFolderIsMadeFirst) {
    Editor e(1);
    // Two levels are missing, Videos and new inside it, so making just the last one would not be
    // enough.
    const std::string path = e.timeline.path("Videos/new/out.mp4");
    e.chooser->answer = QString::fromStdString(path);
    e.controller->exportVideo();
    ASSERT_TRUE(waitFor([&] { return !e.controller->exporting(); }));
    EXPECT_EQ(e.controller->exportError(), "");
    EXPECT_EQ(readMovie(path).frames, 30);
    ASSERT_EQ(e.revealer->revealed.size(), 1);
}

TEST(ExportController, AFolderThatCannotBeMadeFailsTheExportNamingIt) {
    Editor e(1);
    {
        // The inner scope closes the file and leaves plain behind as an ordinary file. No folder
        // can be made below a file, whatever rights the tests run with.
        QFile plain(QString::fromStdString(e.timeline.path("plain")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const QString folder = QString::fromStdString(e.timeline.path("plain/sub"));
    e.chooser->answer = folder + QStringLiteral("/out.mp4");
    ve_core::log::Capture capture;
    e.controller->exportVideo();
    ASSERT_TRUE(waitFor([&] { return !e.controller->exporting(); }));
    EXPECT_TRUE(e.controller->exportError().startsWith("Export failed: ")) << e.controller->exportError().toStdString();
    // Names the folder and not the movie, since the folder is what could not be made.
    EXPECT_TRUE(e.controller->exportError().contains(folder)) << e.controller->exportError().toStdString();
    EXPECT_EQ(e.controller->exportProgress(), 0);
    EXPECT_EQ(e.playback->pauses, 0) << "nothing started";
    EXPECT_EQ(countLines(capture, "[export] failed: "), 1);
    EXPECT_TRUE(e.revealer->revealed.isEmpty());
    // The next Export clears the message.
    e.chooser->answer.reset();
    // The chooser now cancels, so the old message has to go even when no new export follows.
    e.controller->exportVideo();
    EXPECT_EQ(e.controller->exportError(), "");
}

TEST(ExportController, AWriterThatCannotFinishFailsTheExportNamingTheFile) {
    Editor e(1);
    // A folder stands where the file should go.
    const QString path = QString::fromStdString(e.timeline.path("taken.mp4"));
    // The inner folder keeps taken.mp4 from being empty, so it cannot be cleared away by removing
    // an empty folder.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    e.chooser->answer = path;
    e.controller->exportVideo();
    ASSERT_TRUE(waitFor([&] { return !e.controller->exporting(); }));
    EXPECT_TRUE(e.controller->exportError().startsWith("Export failed: ")) << e.controller->exportError().toStdString();
    EXPECT_TRUE(e.controller->exportError().contains(path)) << e.controller->exportError().toStdString();
    EXPECT_TRUE(e.revealer->revealed.isEmpty());
}

// A still whose picture cannot be had, a clip whose media is gone, a video file with
// only sound: each would leave black where the timeline shows a clip, so the export
// fails naming the clip, and writes nothing.
TEST(ExportController, AClipWithNoPictureFailsTheExportNamingIt) {
    // add changes the timeline alone; the loop below passes the result on to the model. The
    // message is the middle part of the error, without its opening words and the path.
    struct Case {
        const char* name;
        std::function<void(Editor&)> add;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"still without its picture",
         [](Editor& e) {
             // No derived media: the build has no picture for the still.
             QImage red(64, 36, QImage::Format_RGB32);
             // A new QImage of a given size holds undefined pixels until it is filled.
             red.fill(Qt::red);
             // Inside a lambda a failed ASSERT leaves the lambda, not the test, so the loop would
             // still go on to export.
             ASSERT_TRUE(red.save(QString::fromStdString(e.timeline.path("poster.png"))));
             // The start of 0.5 seconds is what the message shows as 0:00.50.
             e.timeline.clip(e.timeline.item("poster.png", editor_model::MediaKind::image, 0), 0.5, 0.5, 1);
         },
         "\u201cposter.png\u201d at 0:00.50 has no picture to show"},
        {"media gone",
         [](Editor& e) {
             // Built by hand instead of through timeline.item, and no gone.mp4 is written, so the
             // clip points at media that is not there.
             editor_model::MediaItem gone;
             gone.id = QUuid::createUuid();
             gone.name = QStringLiteral("gone.mp4");
             gone.kind = editor_model::MediaKind::video;
             e.timeline.clip(gone, 0.25, 0.5, 1).name = QStringLiteral("gone.mp4");
         },
         "\u201cgone.mp4\u201d at 0:00.25 has no picture to show"},
        {"a file with only sound",
         [](Editor& e) {
             fx::Sound a;
             a.seconds = 1;
             EXPECT_EQ(fx::write_sound(e.timeline.path("talk.m4a"), a), "");
             // Declared as video although the file holds sound alone, so the lack of a picture has
             // to be found in the file and not from its kind.
             e.timeline.clip(e.timeline.item("talk.m4a", editor_model::MediaKind::video, 1), 0, 1, 1);
         },
         "\u201ctalk.m4a\u201d at 0:00.00 has no picture to show"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor for each case already has a good clip of one second. The added clip is
        // therefore the one thing that can make the export fail.
        Editor e(1);
        c.add(e);
        // The constructor filled the model before add changed the timeline, so both lists are
        // handed over again.
        e.model.setMedia(e.timeline.snap.media);
        e.model.setClips(e.timeline.snap.clips);
        const std::string path = e.timeline.path("out.mp4");
        e.chooser->answer = QString::fromStdString(path);
        e.controller->exportVideo();
        ASSERT_TRUE(waitFor([&] { return !e.controller->exporting(); }));
        // The whole text is compared, with the target path in brackets at the end. Passing both
        // strings to one arg call keeps a percent sign in the path from being taken for a place
        // marker.
        EXPECT_EQ(e.controller->exportError(),
                  QStringLiteral("Export failed: %1 (%2)").arg(QString::fromUtf8(c.message), QString::fromStdString(path)));
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(e.revealer->revealed.isEmpty());
    }
}

TEST(ExportController, TheDialogOpensInTheVideosFolderMadeWhenMissing) {
    Editor e(1);
    const QString folder = e.controller->saveRequest().folder;
    // Has to be an ASSERT: the next step deletes this folder with all it holds, so the test must
    // end here if it lies outside the home folder.
    ASSERT_TRUE(folder.startsWith(QDir::homePath())) << "the tests' own home";
    QDir(folder).removeRecursively();
    e.controller->exportVideo();
    // The dialog was cancelled, yet the folder is there afterwards: it is made before the dialog
    // is asked and not by the export.
    EXPECT_EQ(e.chooser->calls, 1);
    EXPECT_EQ(e.chooser->last.folder, folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(ExportController, TheSaveDialogsAnswersAreReadAsFiles) {
    Editor e(1);
    // A bare name has no folder of its own, so it is placed in the one the dialog would have
    // opened in.
    const QString folder = e.controller->saveRequest().folder;
    struct Case {
        const char* name;
        QUrl answer;
        std::optional<QString> expected;  // the file exported, none for a cancel
    };
    const QString dir = e.timeline.dir.path();
    const Case cases[] = {
        {"file URL", QUrl::fromLocalFile(dir + QStringLiteral("/a.mp4")), dir + QStringLiteral("/a.mp4")},
        {"bare path", QUrl(dir + QStringLiteral("/b.mp4")), dir + QStringLiteral("/b.mp4")},
        {"bare path with a space", QUrl(dir + QStringLiteral("/my cut.mp4")), dir + QStringLiteral("/my cut.mp4")},
        {"bare name", QUrl(QStringLiteral("c.mp4")), QDir(folder).absoluteFilePath(QStringLiteral("c.mp4"))},
        {"web address", QUrl(QStringLiteral("https://example.invalid/d.mp4")), std::nullopt},
        {"empty", QUrl(), std::nullopt},
    };
    e.chooser.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No chooser is set here. The controller then emits saveLocationRequested and waits for
        // saveLocationChosen to bring the answer.
        ExportController::Seams seams;
        seams.playback = e.playback;
        seams.revealer = e.revealer;
        seams.services = BuildServices{std::make_shared<MediaFileProbe>(), nullptr, nullptr};
        seams.encoderThreads = 2;
        ExportController controller(&e.model, seams);
        ExportOptions o;
        o.res = ExpRes::source;
        controller.setOptions(o);
        int asked = 0;
        QObject::connect(&controller, &ExportController::saveLocationRequested, [&] { ++asked; });
        controller.exportVideo();
        // An ASSERT, since an answer to a question that was not asked would make the rest of the
        // case meaningless.
        ASSERT_EQ(asked, 1);
        controller.saveLocationChosen(c.answer);
        // An address that is no local file counts as a cancel, just as the empty one does: nothing
        // starts and no error is shown.
        if (!c.expected) {
            EXPECT_FALSE(controller.exporting());
            EXPECT_EQ(controller.exportError(), "");
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !controller.exporting(); }));
        EXPECT_EQ(controller.exportError(), "");
        EXPECT_EQ(controller.lastExportPath(), *c.expected);
        // The bare name puts its movie in the dialog's folder and not in that of the timeline, so
        // the file is removed by hand.
        QFile::remove(*c.expected);
    }
}

TEST(DesktopFileRevealer, OpensTheFolderWhenNoFileManagerAnswers) {
    std::vector<std::string> opened;
    // Takes the place of the real opener while it is in scope: it notes the address and reports
    // success.
    ve_core::ScopedUrlOpener hook([&](std::string_view url) -> ve_core::expected<void, std::string> {
        opened.emplace_back(url);
        return {};
    });
    QStringList asked;
    DesktopFileRevealer revealer([&](const QString& uri) {
        asked << uri;
        // False means that no file manager took the request, which sends the revealer to its
        // second way.
        return false;
    });
    revealer.reveal("/tmp/some folder/movie.mp4");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front(), "file:///tmp/some%20folder/movie.mp4");
    ASSERT_EQ(opened.size(), 1u);
    // The second way opens the folder that holds the movie, as opening the file itself would play
    // it instead of showing where it is.
    EXPECT_EQ(opened.front(), "file:///tmp/some%20folder");

    DesktopFileRevealer answered([](const QString&) { return true; });
    answered.reveal("/tmp/movie.mp4");
    // Still the one entry from before: a file manager that answered leaves nothing to open.
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace kestrova::render::testing
