// The page reader's costs: reading a local page with twelve 200 KB pictures (less
// the fixed settle wait), one 20 MiB picture over loopback (speed and memory
// growth), and the web demo sheet's screen grid scrolled on the software scene
// graph. One engine start for all of them.
#include <functional>

#include "spin_until.hpp"
#include "demos/scraper/asset_download.hpp"
#include "demos/scraper/web_scraper.hpp"
#include "demos/web/web_demo_controller.hpp"
#include "demos/webpage/web_engine_startup.hpp"
#include "noise_bytes.hpp"
#include "peak_memory.hpp"
#include "shell/uikit/kit_object.hpp"
#include "ve_test_http/fake_server.hpp"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

// These macros are for QML plugins linked in statically: they reference each plugin so that the
// linker keeps it and its types get registered. The Kestrova.Demos import in picker_grid depends
// on this.
Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)

using namespace kestrova::demos;
using namespace std::chrono_literals;

namespace {

// Waits up to five minutes unless a caller gives another limit. Callers treat a false return as
// the limit having passed before the condition held.
bool spinUntil(const std::function<bool()>& done, qint64 limitMs = 300'000) {
    return kestrova_bench::spinUntil(done, limitMs);
}

// A PNG of about `bytes` bytes: a noise band over a plain picture of `size`.
std::string pictureOf(QSize size, std::size_t bytes, int seed) {
    QImage image(size, QImage::Format_RGB32);
    // Each seed gets its own hue, such as 29 for seed 1 and 348 for seed 12, and the modulo keeps
    // larger seeds within the range fromHsv accepts.
    image.fill(QColor::fromHsv((seed * 29) % 360, 120, 200));
    // Noise hardly compresses, so the noise bytes set the size of the PNG. Asking for seed * 4
    // extra and starting that far in leaves `bytes` bytes to draw while moving the start for each
    // seed.
    const auto noise = kestrova_bench::noise_bytes(bytes + static_cast<std::size_t>(seed) * 4);
    std::size_t at = static_cast<std::size_t>(seed) * 4;
    // Each pixel takes three bytes, so 200,000 bytes fill 66,666 pixels, or 166 rows and part of
    // the next at a width of 400. Both loops test the remaining noise, so drawing stops in the
    // middle of a row when it runs out.
    for (int y = 0; y < size.height() && at + 3 < noise.size(); ++y) {
        for (int x = 0; x < size.width() && at + 3 < noise.size(); ++x, at += 3) {
            image.setPixel(x, y, qRgb(noise[at], noise[at + 1], noise[at + 2]));
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The copy goes by length, so zero bytes inside the PNG survive.
    return out.toStdString();
}

ve_test_http::ScriptedReply pngReply(std::string body) {
    auto reply = ve_test_http::ScriptedReply::text(200, std::move(body));
    reply.content_type = "image/png";
    return reply;
}

// Times a whole page read by hand, from the scrape call to the callback, and takes the settle wait
// off the result. The server and the scraper are shared by all iterations.
void scrape_local_page(benchmark::State& state) {
    ve_test_http::FakeServer site(true);
    // Answers paths without a route of their own, such as an icon the browser engine may ask for.
    // The page and picture routes below fall under the same prefix, so the run depends on them
    // winning over this one.
    site.always("GET", "/", ve_test_http::ScriptedReply::text(404, ""), ve_test_http::Match::Prefix);
    std::string body;
    std::size_t pictureBytes = 0;
    for (int i = 0; i < 12; ++i) {
        const std::string path = "/p" + std::to_string(i) + ".png";
        std::string png = pictureOf(QSize(400 + i * 20, 300), 200'000, i + 1);
        // The size has to be read before the move on the next line hands the bytes to the reply.
        pictureBytes += png.size();
        site.always("GET", path, pngReply(std::move(png)));
        body += "<img src=\"" + path + "\">";
    }
    auto page = ve_test_http::ScriptedReply::text(200, "<html><head><title>Orbit</title></head><body><h1>Orbit</h1>" +
                                                           body + "</body></html>");
    page.content_type = "text/html";
    site.always("GET", "/", page);
    QTemporaryDir data;
    WebScraper scraper;
    scraper.setDataFolder(data.path().toStdString());
    // Read from the scraper itself, so the subtraction follows if its settle time changes.
    const double settle = std::chrono::duration<double>(scraper.timing().settle).count();
    int pictures = 0;
    // Argument 1: the page is prepared ahead, as the assistant does while an address is typed.
    const bool prepared = state.range(0) != 0;
    for (auto _ : state) {
        // This happens before the clock starts, so the cost of making the spare page stays out of
        // the prepared figure.
        if (prepared) {
            scraper.prepare();
            if (!spinUntil([&] { return scraper.hasReadySpare(); })) return state.SkipWithError("no spare page");
        }
        // The outer optional says whether the callback has run, the inner result whether the read
        // worked. Both are checked before the value is used.
        std::optional<WebScrapeResult<ScrapedSite>> result;
        QElapsedTimer clock;
        clock.start();
        scraper.scrape(QUrl(QString::fromStdString(site.base_url() + "/")),
                       [&](WebScrapeResult<ScrapedSite> r) { result = std::move(r); });
        if (!spinUntil([&] { return result.has_value(); }) || !result->has_value()) {
            return state.SkipWithError("the page was not read");
        }
        // Reported as a counter so that a run with fewer than twelve pictures, which would look
        // faster than it should, can be noticed.
        pictures = static_cast<int>((*result)->images.size());
        // Manual time is in seconds. A read of 2.0 s with a settle wait of 1.5 s would count as
        // 0.5 s.
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9 - settle);
    }
    state.counters["pictures"] = pictures;
    state.counters["picture_kb"] = static_cast<double>(pictureBytes) / 12 / 1000;
}

void download_large(benchmark::State& state) {
    ve_test_http::FakeServer site(true);
    // The eight bytes of the PNG signature, none of them zero, so the string takes them all. Only
    // the start of the body looks like a PNG; the rest is noise.
    std::string body = "\x89PNG\r\n\x1a\n";
    const auto noise = kestrova_bench::noise_bytes(std::size_t{20} << 20);
    // Leaves out as many noise bytes as the signature takes, so the body is exactly 20,971,520
    // bytes.
    body.append(reinterpret_cast<const char*>(noise.data()), noise.size() - body.size());
    const std::size_t size = body.size();
    site.always("GET", "/large.png", pngReply(std::move(body)));
    const QUrl address(QString::fromStdString(site.base_url() + "/large.png"));
    QTemporaryDir folder;
    double growth = 0;
    int n = 0;
    for (auto _ : state) {
        // Sampled beside the download: the kernel's high-water mark also counts the
        // server's copy of the reply, which lives in this process.
        const std::size_t before = kestrova_bench::resident_kib();
        std::atomic<bool> done{false};
        // Only the sampler writes this while it runs, and it is read after the join, so it needs
        // no lock. Starting from `before` keeps the unsigned subtraction below from wrapping.
        std::size_t peak = before;
        std::thread sampler([&] {
            while (!done.load()) {
                peak = std::max(peak, kestrova_bench::resident_kib());
                std::this_thread::sleep_for(1ms);
            }
        });
        // The call blocks until the download is over, which is why the sampling needs a thread of
        // its own. The counter gives each iteration a new file name.
        auto file = downloadAsset(address, folder.path().toStdString(), QStringLiteral("img-%1").arg(n++));
        // The flag must be set before the join, or the sampler would never leave its loop. The
        // join comes before the early return because destroying a running thread ends the program.
        done = true;
        sampler.join();
        if (!file) return state.SkipWithError("the picture was not written");
        // Growth as a multiple of the body: 10,240 KiB over a 20 MiB picture gives 0.5. The worst
        // iteration is kept.
        growth = std::max(growth, static_cast<double>(peak - before) * 1024.0 / static_cast<double>(size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["growth_x_body"] = growth;
}

// The download half of a page read: ten 200 KB pictures one after another.
void download_ten_pictures(benchmark::State& state) {
    ve_test_http::FakeServer site(true);
    for (int i = 0; i < 10; ++i) {
        site.always("GET", "/p" + std::to_string(i) + ".png", pngReply(pictureOf(QSize(400, 300), 200'000, i + 1)));
    }
    QTemporaryDir folder;
    // Runs on across iterations, so no two downloads in the run ask for the same file name.
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            const QUrl address(QString::fromStdString(site.base_url() + "/p" + std::to_string(i) + ".png"));
            if (!downloadAsset(address, folder.path().toStdString(), QStringLiteral("img-%1").arg(n++))) {
                return state.SkipWithError("a picture was not written");
            }
        }
    }
}

QImage snapshot(int i) {
    QImage image(1280, 800, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1280, 800);
    g.setColorAt(0, QColor::fromHsv((i * 45) % 360, 150, 210));
    g.setColorAt(1, QColor(20, 20, 40));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(40);
    p.setFont(font);
    for (int y = 60; y < 800; y += 60) p.drawText(40, y, QStringLiteral("Screen %1, a line of page copy").arg(i + 1));
    return image;
}

void picker_grid(benchmark::State& state) {
    WebDemoController controller;
    QList<WebSection> sections;
    // The last field is true for sections 0 to 4 and false for 5 to 7, so the sheet gets both
    // kinds.
    for (int i = 0; i < 8; ++i) sections << WebSection{QUuid::createUuid(), snapshot(i), QStringLiteral("Screen %1").arg(i + 1), i < 5};
    controller.setSections(sections);
    QQmlEngine engine;
    // Must come before setData, which resolves the import of Kestrova.Demos.
    kestrova::shell::uikit::addImportPath(engine);
    QQmlComponent component(&engine);
    component.setData("import Kestrova.Demos\nWebDemoSheet {}", QUrl());
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)}}));
    // A failed creation gives a null root, and the cast passes null through, so one check covers
    // both a load error and a root that is no item.
    auto* sheet = qobject_cast<QQuickItem*>(root.get());
    if (sheet == nullptr) return state.SkipWithError("the sheet did not load");
    QQuickWindow view;
    view.resize(1000, 700);
    // This sets only the visual parent; `root` still owns the sheet. The window does not size the
    // item, hence the explicit size on the next line.
    sheet->setParentItem(view.contentItem());
    sheet->setSize(QSizeF(1000, 700));
    view.show();
    auto* grid = sheet->findChild<QQuickItem*>(QStringLiteral("webDemoGrid"));
    if (grid == nullptr) return state.SkipWithError("no grid");
    // Every tile's picture is loaded before timing starts.
    for (int i = 0; i < 20; ++i) {
        (void)view.grabWindow();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The distance the grid can scroll, at least 1 so that a grid that fits without scrolling
    // still gives a usable range.
    const double range = std::max(1.0, grid->property("contentHeight").toDouble() - grid->height());
    int step = 0;
    for (auto _ : state) {
        // Goes down in 40 steps and then jumps back to the top, which lies at minus the top
        // margin. With a range of 1000 each step is 25 pixels and the last one reaches 975.
        const double y = (step++ % 40) / 40.0 * range - grid->property("topMargin").toDouble();
        grid->setProperty("contentY", y);
        QCoreApplication::processEvents();
        const QImage frame = view.grabWindow();  // renders the frame on the software scene graph
        benchmark::DoNotOptimize(frame.constBits());
    }
}

}  // namespace

// Argument 0 reads without a spare page and 1 with one. Without UseManualTime the times set in the
// loop would be ignored.
BENCHMARK(scrape_local_page)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(download_ten_pictures)->Unit(benchmark::kMillisecond);
BENCHMARK(download_large)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(picker_grid)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt WebEngine has to be set up before the application object exists, and the platform
    // variable above must also be in place by then.
    prepareWebEngine();
    // The graphics API can only be chosen before the first Quick window sets up its scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
