// A still and a video placed in a new project, the editor closed and the project
// opened again: the export of the reopened timeline shows the still at its time.
#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "fake_preview.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "manual_scheduler.hpp"
#include "render/builder/model_snapshot.hpp"
#include "render/derived/session_derived_media.hpp"

#include "support/export_fixture.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

namespace kestrova::render::testing {
namespace {

namespace ffi = kestrova::ve_ffi;
namespace em = kestrova::editor_model;

// Sum of the three channel differences, from 0 for equal colours to 765 for black against white.
// Encoding shifts colours a little, so the checks set a limit instead of asking for equality.
int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(ReopenedProject, TheStillIsInTheExportAtItsTime) {
    ExportTimeline t;
    const QColor orange(250, 140, 30);
    QImage card(320, 180, QImage::Format_RGB32);
    card.fill(orange);
    ASSERT_TRUE(card.save(QString::fromStdString(t.path("still.png"))));
    mediakit::fixtures::Video clip;
    clip.picture = mediakit::fixtures::Picture::LeftRedRightBlue;
    ASSERT_EQ(mediakit::fixtures::write_video(t.path("clip.mp4"), clip), "");

    // The process id keeps the projects of simultaneous runs apart.
    auto project = ffi::create_project("Still " + std::to_string(::getpid()));
    ASSERT_TRUE(project.has_value()) << project.error().description();
    const std::string path = project->path;
    // The session is given this queue's address, so the queue is declared outside the block and
    // outlives it.
    em::SaveQueue queue;
    // Submits a marker behind the saves already queued and blocks until it runs, then turns the
    // event loop so that events posted to this thread are delivered. This counts on the queue
    // running its jobs in order.
    auto settle = [&] {
        std::promise<void> reached;
        auto future = reached.get_future();
        queue.submit([&reached] { reached.set_value(); });
        future.wait();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };

    {
        // New project, import, place both, quit.
        auto opened = ffi::load_timeline(path);
        ASSERT_TRUE(opened.has_value()) << opened.error().description();
        em::EditorModel model;
        em::EditorSession session(QStringLiteral("Still"), QString::fromStdString(path), *opened, model,
                                  em::SessionParts{std::make_shared<em::testing::ManualScheduler>(),
                                                   std::make_shared<em::testing::FakeBuilder>(),
                                                   std::make_shared<em::testing::FakePlayer>(),
                                                   std::make_shared<em::testing::RecordingHooks>(), &queue});
        // The order matters: the video is used as media[0] and the still as media[1] below.
        t.item("clip.mp4", MediaKind::video, clip.seconds);
        t.item("still.png", MediaKind::image, 5);  // as an imported still lasts
        // A small canvas keeps the export quick.
        model.setProjWidth(320);
        model.setProjHeight(180);
        model.setMedia(t.snap.media);
        ASSERT_TRUE(model.addClip(t.snap.media[0].id, 0, 0));
        ASSERT_TRUE(model.addClip(t.snap.media[1].id, 0, clip.seconds));
        session.leave();
        // Has to come after leave() and before the project is loaded again, or the stored timeline
        // might lack the last edits.
        settle();
    }

    auto reopened = ffi::load_timeline(path);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().description();
    // A fresh model filled from the stored project alone, so nothing can carry over from the first
    // one.
    em::EditorModel model;
    em::TimelineConverter().load(model, *reopened);
    ASSERT_EQ(model.clips().size(), 2);
    EXPECT_EQ(model.projWidth(), 320);
    // Replaces the snapshot holding the imported media, so the job is built from the reopened
    // timeline.
    t.snap = ModelSnapshot::of(model);
    t.frameRate = 30;
    t.derived = std::make_shared<SessionDerivedMedia>(nullptr);

    ExportOptions options;
    options.res = ExpRes::source;
    const ExportJob job = t.job(options, "reopened.mp4");
    ASSERT_NE(job.built, nullptr);
    auto done = CompositionExporter::run(job, nullptr);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    const QImage video = movieFrame(job.path, clip.seconds / 2);
    // The still was placed where the video ends, so 1.5 s past that point falls inside it.
    const QImage still = movieFrame(job.path, clip.seconds + 1.5);
    ASSERT_FALSE(video.isNull());
    ASSERT_FALSE(still.isNull());
    // A quarter of the way across is the middle of the red half. Orange is 5 + 140 + 30 = 175 away
    // from red, so the still could not pass here.
    EXPECT_LT(distance(video.pixelColor(video.width() / 4, video.height() / 2), QColor(255, 0, 0)), 90);
    EXPECT_LT(distance(still.pixelColor(still.width() / 2, still.height() / 2), orange), 60)
        << "the still shows where it was placed";
}

}  // namespace
}  // namespace kestrova::render::testing
