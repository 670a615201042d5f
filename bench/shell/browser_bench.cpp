// The project browser's costs: the visible list per keystroke, the first frame of
// the window, and posters of full-HD clips loading while the window keeps drawing.
#include "editor_media/media_pool.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "media_fixtures.hpp"
#include "shell/app/kestrova_app.hpp"
#include "shell/browser/poster_pipeline.hpp"
#include "shell/browser/visible_projects.hpp"
#include "support/browser_window.hpp"
#include "temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <filesystem>
#include <random>

// Measures list filtering on plain data, and the window on an offscreen application against faked
// engine answers. The two window benchmarks call app() first, then in each iteration reset the
// fake, answer list_projects and only then build the window. They also swap in a poster lookup:
// one finds no clip at all, the other maps project paths to generated clips. A completed iteration
// waits for the media pool after its time is taken, so background work from one window does not
// run into the next.
Q_IMPORT_QML_PLUGIN(KestrovaAppPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaBrowserPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaEditorPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaAssistantPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaInspectorsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaRenderPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUpdatePlugin)

namespace browser = kestrova::shell::browser;
namespace fake = kestrova::ve_ffi::fake;
namespace fx = kestrova::mediakit::fixtures;
using kestrova::shell::test::answer;
using kestrova::shell::test::project;

namespace {

// One GUI application for the process, on the offscreen platform, with every user
// folder in a fresh temporary one.
QGuiApplication& app() {
    static fx::TempDir home;
    static QGuiApplication* instance = [] {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / ".cache").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The renderer has to be chosen before the first Quick window exists, and the style before
        // any QML that imports Qt Quick Controls is loaded.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        static int argc = 1;
        static char name[] = "browser_bench";
        static char* argv[] = {name, nullptr};
        auto* a = new QGuiApplication(argc, argv);
        kestrova::ve_ffi::ensure_interface();
        return a;
    }();
    return *instance;
}

std::vector<browser::ProjectRef> mixedProjects(int n) {
    // The escapes are UTF-8 bytes for accented letters and the German sharp s. That word is split
    // into two literals because a hex escape takes in every hex digit after it, so the final e
    // would otherwise join the escape.
    static const char* words[] = {"Demo", "caf\xC3\xA9", "\xC3\x89T\xC3\x89", "Stra\xC3\x9F" "e", "Road", "trip",
                                  "Launch", "interview", "B-roll", "\xC3\x85ngstr\xC3\xB6m", "Wedding", "notes"};
    std::mt19937 random(11);
    std::vector<browser::ProjectRef> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::string name = std::string(words[random() % std::size(words)]) + " " + words[random() % std::size(words)] +
                           " " + std::to_string(i);
        // The index keeps names and paths unique, and the last argument falls by one per project:
        // project 3 gets 1,699,999,997. The list therefore starts out in descending order of it.
        out.push_back(project(name, "/p/" + std::to_string(i), 1'700'000'000 - i));
    }
    return out;
}

void BM_visible_projects(benchmark::State& state) {
    const auto projects = mixedProjects(static_cast<int>(state.range(0)));
    const auto sort = state.range(1) == 0 ? browser::SortBy::recent : browser::SortBy::name;
    for (auto _ : state) {
        // What each keystroke of a typed word costs.
        for (const char* query : {"c", "ca", "caf", "cafe\xCC\x81"}) {
            // The last query spells its accented letter as e plus the combining accent U+0301,
            // while the word list holds the single character U+00E9, so the two differ in bytes.
            // DoNotOptimize keeps the otherwise unused result from being optimized away.
            benchmark::DoNotOptimize(browser::visibleProjects(projects, query, sort));
        }
    }
    state.SetLabel(sort == browser::SortBy::recent ? "recent" : "name");
}
// Three list sizes times two sort orders give six runs. One iteration makes four queries, so a
// reported time is the cost of four keystrokes, not one.
BENCHMARK(BM_visible_projects)
    ->ArgsProduct({{20, 500, 5000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Name("visible_projects");

void BM_browser_first_frame(benchmark::State& state) {
    app();
    for (auto _ : state) {
        fake::reset();
        answer("list_projects", mixedProjects(20));
        browser::PosterPipeline::setLookupForTesting([](const std::string&) { return std::optional<std::string>(); });
        QElapsedTimer clock;
        // Started before the shell is built, so its construction counts towards the first frame,
        // while preparing the fake does not.
        clock.start();
        kestrova::shell::KestrovaApp shell(kestrova::shell::ShellOptions{QSize(1920, 1200), [] {}});
        bool drawn = false;
        QObject::connect(shell.window(), &QQuickWindow::frameSwapped, [&] { drawn = true; });
        shell.show();
        if (!QTest::qWaitFor([&] { return drawn; }, 10000)) {
            state.SkipWithError("no frame was drawn");
            return;
        }
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        kestrova::editor_model::waitForMediaPool();
    }
    browser::PosterPipeline::setLookupForTesting({});
}
BENCHMARK(BM_browser_first_frame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Name("browser_first_frame");

void BM_posters_20(benchmark::State& state) {
    app();
    static fx::TempDir media;
    // Encodes one clip and copies it nineteen times, once per process. A failed write gives an
    // empty list, which the size check below turns into a skipped benchmark.
    static std::vector<std::string> clips = [] {
        fx::Video video;
        video.width = 1920;
        video.height = 1080;
        video.fps = 30;
        video.seconds = 4;
        // Four seconds at 30 frames a second make 120 frames, so this spacing puts key frames two
        // seconds apart.
        video.key_frame_every = 60;
        video.encoder_threads = 2;
        std::string first = media.file("clip-0.mp4");
        std::vector<std::string> out;
        if (!fx::write_video(first, video).empty()) return out;
        out.push_back(first);
        for (int i = 1; i < 20; ++i) {
            std::string copy = media.file("clip-" + std::to_string(i) + ".mp4");
            std::filesystem::copy_file(first, copy, std::filesystem::copy_options::overwrite_existing);
            out.push_back(copy);
        }
        return out;
    }();
    if (clips.size() != 20) {
        state.SkipWithError("could not write the clips");
        return;
    }
    kestrova::editor_model::mediaPool().setMaxThreadCount(2);
    double longestFrameMs = 0;
    for (auto _ : state) {
        std::vector<browser::ProjectRef> projects;
        for (int i = 0; i < 20; ++i) projects.push_back(project("Clip " + std::to_string(i), "/p/" + std::to_string(i)));
        fake::reset();
        answer("list_projects", projects);
        browser::PosterPipeline::setLookupForTesting([](const std::string& path) -> std::optional<std::string> {
            // Project paths look like /p/7: dropping the first three characters leaves 7, the
            // index of its clip. The list is static, so the lambda reaches it without a capture.
            return clips[static_cast<std::size_t>(std::stoi(path.substr(3)))];
        });
        // The caches start empty each time (a new home is not needed: posters are never cached).
        QElapsedTimer clock;
        clock.start();
        kestrova::shell::test::BrowserWindow w({1600, 1000});
        // The main thread's longest gap between two 1 ms ticks while the posters load.
        QElapsedTimer tick;
        tick.start();
        double longest = 0;
        QTimer timer;
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // A busy main thread delays the timeout, so the time since the last tick shows how
            // long it was held: 25,000,000 ns counts as 25 ms. The first gap starts after the
            // window is built, so construction is not part of it.
            longest = std::max(longest, static_cast<double>(tick.nsecsElapsed()) / 1e6);
            tick.restart();
        });
        timer.start();
        auto* posters = w.model().posters();
        bool allIn = QTest::qWaitFor(
            [&] {
                for (int i = 0; i < 20; ++i) {
                    if (!posters->finished(QStringLiteral("/p/%1").arg(i))) return false;
                }
                return true;
            },
            60000);
        if (!allIn) {
            state.SkipWithError("posters did not all arrive");
            return;
        }
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        timer.stop();
        longestFrameMs = std::max(longestFrameMs, longest);
        kestrova::editor_model::waitForMediaPool();
    }
    state.counters["longest_main_thread_gap_ms"] = longestFrameMs;
    browser::PosterPipeline::setLookupForTesting({});
}
BENCHMARK(BM_posters_20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Name("posters_20");

}  // namespace
