// A still picture on the timeline: the preview player shows it as export writes it.
#include "render/derived/session_derived_media.hpp"
#include "render/player/composition_player.hpp"

#include "support/export_fixture.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace kestrova::render::testing {
namespace {

using editor_model::MediaKind;

// The colour of the picture around a point given in fractions of its size.
QColor colourAt(const QImage& image, double fx, double fy) {
    return image.pixelColor(static_cast<int>(fx * (image.width() - 1)), static_cast<int>(fy * (image.height() - 1)));
}

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(StillInPreview, ThePlayerShowsTheStillAsExportWritesIt) {
    ExportTimeline t;
    t.snap.width = 640;
    t.snap.height = 360;
    t.frameRate = 30;
    t.derived = std::make_shared<SessionDerivedMedia>(nullptr);
    // A 4:3 card, orange on the left and blue on the right, pillarboxed on the canvas.
    QImage card(400, 300, QImage::Format_RGB32);
    card.fill(QColor(30, 90, 220));
    QPainter(&card).fillRect(QRect(0, 0, 200, 300), QColor(250, 140, 30));
    ASSERT_TRUE(card.save(QString::fromStdString(t.path("card.png"))));
    t.clip(t.item("card.png", MediaKind::image, 0), 0, 1);

    auto preview = buildComposition(t.snap, BuildOptions{false},
                                    BuildServices{std::make_shared<MediaFileProbe>(), t.derived, nullptr});
    ASSERT_TRUE(preview.has_value() && *preview);
    CompositionPlayer player;
    player.replaceCurrentItem(*preview);
    std::optional<bool> landed;
    player.seek(300, [&](bool finished) { landed = finished; });  // 0.5 s
    ASSERT_TRUE(waitFor([&] { return landed.has_value(); }));
    ASSERT_TRUE(*landed);
    ASSERT_TRUE(waitFor([&] { return player.latestFrame() != nullptr; }));
    const QImage shown = player.latestFrame()->image();

    const ExportJob job = t.job(ExportOptions{}, "card.mp4");
    ASSERT_NE(job.built, nullptr);
    auto done = CompositionExporter::run(job, nullptr);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    const QImage written = movieFrame(job.path, 0.5);

    const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "editor";
    std::filesystem::create_directories(dir);
    shown.save(QString::fromStdString((dir / "still-preview.png").string()));
    written.save(QString::fromStdString((dir / "still-export.png").string()));

    ASSERT_FALSE(shown.isNull());
    ASSERT_FALSE(written.isNull());
    // Same places, same colours (within what the encoder changes): the two halves of
    // the card and the bars beside it.
    struct Spot {
        double x, y;
        QColor expected;
    };
    for (const Spot s : {Spot{0.35, 0.5, QColor(250, 140, 30)}, Spot{0.65, 0.5, QColor(30, 90, 220)},
                         Spot{0.05, 0.5, QColor(0, 0, 0)}, Spot{0.95, 0.5, QColor(0, 0, 0)}}) {
        SCOPED_TRACE(s.x);
        EXPECT_LT(distance(colourAt(shown, s.x, s.y), s.expected), 30) << colourAt(shown, s.x, s.y).name().toStdString();
        EXPECT_LT(distance(colourAt(written, s.x, s.y), colourAt(shown, s.x, s.y)), 30)
            << colourAt(written, s.x, s.y).name().toStdString();
    }
}

}  // namespace
}  // namespace kestrova::render::testing
