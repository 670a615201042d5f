#include "editor_test_support.hpp"
#include "mediakit/frame_grabber.hpp"
#include "render/export/export_controller.hpp"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

namespace kestrova::timeline::testing {
namespace {

int brightPixels(const QImage& frame) {
    int n = 0;
    for (int y = 0; y < frame.height(); y += 2) {
        for (int x = 0; x < frame.width(); x += 2) n += qGray(frame.pixel(x, y)) > 200 ? 1 : 0;
    }
    return n;
}

// The export the editor makes, with the parts the editor gives it: a text clip is
// burned into the exported picture at its time (the preview draws it as an overlay).
TEST_F(EditorTest, TheEditorsExportBurnsTextClipsIntoThePicture) {
    auto caption = clipRecord("2A2B3C4D-0000-4000-8000-0000000000CA", 0.5, 0.5, "text");
    caption.media_id = "";
    caption.text = "HELLO";
    // Where the editor puts a new text: centred, near the bottom.
    caption.pos_x = 0.5;
    caption.pos_y = 0.85;
    auto timeline = timelineOf({caption});
    timeline.width = 640;
    timeline.height = 360;
    auto& e = open(timeline);
    auto* exporter = qobject_cast<render::ExportController*>(e.exporter());
    ASSERT_NE(exporter, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("captions.mp4"));
    QObject::connect(exporter, &render::ExportController::saveLocationRequested, exporter,
                     [&](const QUrl&, const QString&, const QString&) {
                         exporter->saveLocationChosen(QUrl::fromLocalFile(path));
                     });
    exporter->exportVideo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exporter->exporting(); }, 300'000));
    ASSERT_EQ(exporter->exportError().toStdString(), "");

    auto grabber = mediakit::FrameGrabber::open(path.toStdString());
    ASSERT_TRUE(grabber.has_value());
    const auto before = grabber->grab(0.25, QSize(8192, 8192), mediakit::Tolerance{0.05, 0.05});
    const auto during = grabber->grab(0.75, QSize(8192, 8192), mediakit::Tolerance{0.05, 0.05});
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(during.has_value());
    const auto artifacts = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "editor";
    std::filesystem::create_directories(artifacts);
    during->save(QString::fromStdString((artifacts / "export-with-caption.png").string()));
    // The picture is black but for the caption: without the painter no pixel is bright.
    EXPECT_EQ(brightPixels(*before), 0);
    EXPECT_GT(brightPixels(*during), 10);
}

}  // namespace
}  // namespace kestrova::timeline::testing
