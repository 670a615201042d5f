/*
 * Records an animated page into a video file and reads it back, and checks the snapshot size on a
 * scaled screen. In the recording test a snapshot goes from the page to the writer queue, through
 * the finished file to the frame grabber, and ends on a sheet of four pictures saved for viewing.
 * The scaling test runs this program again as a child process and reads the outcome from its
 * output.
 */
#include "demos/webpage/offscreen_web_page.hpp"
#include "demos/webpage/video_clip_presets.hpp"
#include "demos/webpage/video_file_writer_queue.hpp"
#include "mediakit/frame_grabber.hpp"
#include "support/moving_card_page.hpp"
#include "support/page_harness.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;

TEST(PageRecording, ASampleAnimatedPageIsRecordedForAPersonToSee) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OffscreenWebPage page(testing::patientOptions());
    ASSERT_TRUE(testing::loadDocument(page, testing::movingCardPage, folder.path()).has_value());
    testing::pump(120ms);

    const std::string path = folder.filePath("sample.mp4").toStdString();
    auto queue = VideoFileWriterQueue::create(sceneClip(path, QSize(1280, 720)));
    ASSERT_TRUE(queue.has_value());
    QImage first;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 60; ++i) {
        // Sixty frames at twelve a second make five seconds. Each due time is counted from the
        // start, so one slow snapshot does not push back the later ones: frame 1 is due at 83 ms,
        // frame 30 at 2500 ms. Waiting by processing events keeps the page running meanwhile.
        const qint64 due = i * 1000 / 12;
        while (clock.elapsed() < due) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        auto shot = page.snapshot();
        ASSERT_TRUE(shot.has_value());
        if (i == 0) first = shot.value();
        // The queue can be full for a while; a frame is appended only once it reports room.
        ASSERT_TRUE(testing::waitUntil([&] { return (*queue)->readyForMoreData(); }, 120s));
        ASSERT_TRUE((*queue)->append(shot.value(), i).has_value());
    }
    std::optional<mediakit::MediaResult<void>> finished;
    (*queue)->finish([&](auto r) { finished = r; });
    ASSERT_TRUE(testing::waitUntil([&] { return finished.has_value(); }, 60s));
    // The file is opened for reading only after the writer has reported its end.
    ASSERT_TRUE(finished->has_value());

    auto grabber = mediakit::FrameGrabber::open(path);
    ASSERT_TRUE(grabber.has_value());
    QImage sheet(1280, 720, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    QPainter painter(&sheet);
    painter.drawImage(QRect(0, 0, 640, 360), first);
    const int frames[] = {0, 30, 59};
    for (int k = 0; k < 3; ++k) {
        auto frame = grabber->grab(frames[k] / 12.0, QSize(1280, 720), mediakit::Tolerance{0.01, 0.01});
        ASSERT_TRUE(frame.has_value());
        // Slot 0, at the top left, holds the snapshot from before encoding, so the frames start at
        // slot 1: k = 0 goes to (640, 0), k = 1 to (0, 360) and k = 2 to (640, 360).
        painter.drawImage(QRect(((k + 1) % 2) * 640, ((k + 1) / 2) * 360, 640, 360), frame.value());
    }
    painter.end();
    // The card has moved between the first and the last frame.
    auto a = grabber->grab(0, QSize(1280, 720), mediakit::Tolerance{0.01, 0.01});
    auto b = grabber->grab(59 / 12.0, QSize(1280, 720), mediakit::Tolerance{0.01, 0.01});
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_NE(a.value().pixelColor(200, 360), b.value().pixelColor(200, 360));

    const QString out = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/demos");
    // This also succeeds when the folder already exists.
    ASSERT_TRUE(QDir().mkpath(out));
    EXPECT_TRUE(sheet.save(out + "/webpage.png"));
}

TEST(PageScaling, AScaledScreenStillGivesTheExactPixelSize) {
    // The screen's scale is fixed when the application starts, so a second copy of
    // this program renders on a doubled screen.
    QProcess child;
    // Starts from the full system environment, since a process environment set on the child
    // replaces the inherited one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KESTROVA_SCALED_SNAPSHOT_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(180'000));
    EXPECT_EQ(child.exitCode(), 0);
    const QByteArray out = child.readAllStandardOutput();
    // At a scale of 2 an uncorrected picture would measure 2560x1440, so the size in this line is
    // what the test is about.
    EXPECT_TRUE(out.contains("snapshot 1280x720 green")) << out.toStdString() << child.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace kestrova::demos
