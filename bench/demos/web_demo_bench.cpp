// The web demo's costs: a zooming 5 s beat (drawing against encoding), the two
// cards, and a capture of an eight-screen local page less its fixed waits.
// One engine start for all of them.
#include <functional>

#include "spin_until.hpp"
#include "demos/web/capture_timing.hpp"
#include "demos/web/motion_renderer.hpp"
#include "demos/web/web_card.hpp"
#include "demos/web/web_demo_controller.hpp"
#include "demos/webpage/web_engine_startup.hpp"
#include "ve_test_http/fake_server.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

using namespace kestrova::demos;

namespace {

bool spinUntil(const std::function<bool()>& done, qint64 limitMs = 300'000) {
    return kestrova_bench::spinUntil(done, limitMs);
}

// A detailed picture: gradients and text, so the encoder has real work.
QImage screenPicture(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(20, 40, 90));
    g.setColorAt(1, QColor(230, 120, 40));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    QFont font(cardFontFamily);
    font.setPixelSize(size.height() / 40);
    p.setFont(font);
    // Line step and font follow the height: 800 gives 26 and 20 pixels, 1600 gives 53 and 40. The
    // height must be at least 40 for a valid font size, and below 30 the step would be 0 and the
    // loop endless. The smallest used here is 96.
    for (int y = 0; y < size.height(); y += size.height() / 30) {
        p.drawText(20, y, QStringLiteral("A line of page copy to keep the encoder honest, number %1").arg(y));
    }
    return image;
}

// The arguments are the source picture's width and height. The video stays at 1280 by 720, so the
// two runs differ only in the picture being drawn from.
void ken_burns_beat(benchmark::State& state) {
    const QSize pictureSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const QImage picture = screenPicture(pictureSize);
    QTemporaryDir folder;
    double wall = 0, drawing = 0;
    for (auto _ : state) {
        // A new renderer for each iteration, so drawingTime() can only cover this one beat.
        MotionRenderer renderer;
        std::optional<WebDemoResult<void>> result;
        QElapsedTimer clock;
        clock.start();
        renderer.renderKenBurns(picture, 5.0, QSize(1280, 720), 1.1, true, folder.filePath("beat.mp4"),
                                [&](WebDemoResult<void> r) { result = std::move(r); });
        if (!spinUntil([&] { return result.has_value(); }) || !result->has_value()) {
            return state.SkipWithError("the beat did not render");
        }
        // Overwritten in each iteration, so the counters below describe the last beat, while the
        // benchmark's own time averages them all.
        wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        drawing = std::chrono::duration<double>(renderer.drawingTime()).count();
        state.SetIterationTime(wall);
    }
    state.counters["wall_s"] = wall;
    // 150 frames for 5.0 s means 30 a second. The number is written out here and has to change
    // along with the length passed to renderKenBurns.
    state.counters["frames_per_s"] = 150 / wall;
    state.counters["drawing_s"] = drawing;
    // Whatever was not drawing, so it holds event handling as well as waiting for the encoder.
    state.counters["encoding_wait_s"] = wall - drawing;
}

void card(benchmark::State& state) {
    WebBrand brand;
    brand.title = QStringLiteral("Acme Rockets");
    brand.tagline = QStringLiteral("Lift-off for everyone");
    brand.bg = QColor(12, 34, 56);
    brand.accent = Qt::red;
    brand.logo = screenPicture(QSize(192, 96));
    const bool cta = state.range(0) != 0;
    for (auto _ : state) {
        // Spelled out in full because this benchmark has the same name as the function it
        // measures.
        QImage image = cta ? kestrova::demos::card(brand, QStringLiteral("Get started"), brand.title, QSize(1280, 720), true)
                           : kestrova::demos::card(brand, brand.title, brand.tagline, QSize(1280, 720), false);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void capture_overhead(benchmark::State& state) {
    ve_test_http::FakeServer site;
    site.always("GET", "/", ve_test_http::ScriptedReply::text(404, ""), ve_test_http::Match::Prefix);
    std::string html = "<!doctype html><html><head><title>Long</title></head><body style=\"margin:0\">";
    // Eight sections of 800 pixels with no body margin make a page 6,400 pixels high, each in its
    // own hue from 0 to 280.
    for (int i = 0; i < 8; ++i) {
        html += "<section style=\"height:800px;background:hsl(" + std::to_string(i * 40) +
                ",60%,50%)\"><h2>Screen " + std::to_string(i + 1) + "</h2><p>Some copy.</p></section>";
    }
    html += "</body></html>";
    auto page = ve_test_http::ScriptedReply::text(200, html);
    page.content_type = "text/html";
    site.always("GET", "/long", page);
    const CaptureTiming timing;  // the real waits
    // One settle wait plus one scroll wait for each screen, taken from the default timing. The
    // figure only fits a controller that uses those defaults, as the one below does unless told
    // otherwise.
    const double waits = std::chrono::duration<double>(timing.settle + maxScreens * timing.scroll).count();
    double total = 0;
    for (auto _ : state) {
        WebDemoController controller;
        controller.setUrlText(QString::fromStdString(site.base_url() + "/long"));
        QElapsedTimer clock;
        clock.start();
        controller.capture();
        // The end of capturing does not tell success from failure, so the number of sections
        // decides. The wait also relies on isCapturing() being true by the time capture() returns.
        if (!spinUntil([&] { return !controller.isCapturing(); }) || controller.sections().size() != maxScreens) {
            return state.SkipWithError("the capture failed");
        }
        total = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // The reported time keeps the fixed waits in; only the overhead_s counter has them taken
        // off.
        state.SetIterationTime(total);
    }
    state.counters["total_s"] = total;
    state.counters["overhead_s"] = total - waits;
}

}  // namespace

// The two timed by hand need UseManualTime for their SetIterationTime calls to count. The card
// benchmark leaves timing and iteration count to the library.
BENCHMARK(ken_burns_beat)->Args({1280, 800})->Args({2560, 1600})->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(card)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(capture_overhead)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Has to run before the application object is made, as Qt WebEngine requires.
    prepareWebEngine();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
