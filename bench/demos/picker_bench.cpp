// The demo director's file picker with the engine's largest listing, 600 files:
// one keystroke in the filter (the picker's rows and count rebuilt), and the frame
// time while flicking the list in the sheet on the software scene graph.

#include "demos/director/demo_director_controller.hpp"
#include "demos/director/demo_engine.hpp"
#include "demos/director/file_picker_model.hpp"
#include "demos/director/repo_file_list_model.hpp"
#include "fake_engine.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

// Measures the file picker twice: as bare models with no scene, and as a list drawn inside the
// director's sheet. Both runs use the paths made by listing, which the first loads straight into
// the list model and the second receives through ListingEngine and the controller. That second
// route is asynchronous, so the event loop must turn until the files arrive before the sheet is
// built. Main picks the platform, renderer and style before any window or QML exists.
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)

namespace {

using namespace kestrova;
namespace ffi = kestrova::ve_ffi;

constexpr int listingCap = 600;

std::vector<ffi::FfiRepoFile> listing() {
    std::vector<ffi::FfiRepoFile> files;
    const char* areas[] = {"app", "components", "features", "pages", "screens", "widgets"};
    for (int i = 0; i < listingCap; ++i) {
        ffi::FfiRepoFile f;
        // i % 6 picks the area and i / 6 the section, while i in the file name keeps each path
        // unique: i = 13 gives src/components/section-2/View13.tsx with 1381 bytes.
        f.rel = "src/" + std::string(areas[i % 6]) + "/section-" + std::to_string(i / 6) + "/View" +
                std::to_string(i) + ".tsx";
        f.bytes = static_cast<std::uint64_t>(900 + 37 * i);
        f.suggested = i % 10 == 0;
        files.push_back(std::move(f));
    }
    return files;
}

void BM_picker_filter(benchmark::State& state) {
    demos::RepoFileListModel files;
    std::vector<demos::RepoFileItem> items;
    for (const auto& f : listing()) items.push_back(demos::RepoFileItem::fromFfi(f));
    files.reset(std::move(items));
    demos::FilePickerModel picker;
    // The picker is given a pointer to files, which is declared first and so outlives it.
    picker.setSource(&files);
    // Typing and erasing the second letter of "se".
    bool longer = false;
    for (auto _ : state) {
        // The query differs from the previous one on each pass, so no iteration sets the text that
        // is already there.
        picker.setQuery(longer ? QStringLiteral("se") : QStringLiteral("s"));
        benchmark::DoNotOptimize(picker.countText());
        longer = !longer;
    }
    // Reflects the last query set, "s" after an odd number of iterations and "se" after an even
    // one.
    state.counters["rows"] = picker.rowCount();
}

// Answers the listing at once with the 600 files; nothing else is asked.
class ListingEngine final : public demos::DemoEngine {
public:
    void demo_list_files(std::string, Answer<std::vector<ffi::FfiRepoFile>> done) override {
        // The zero timer answers from the event loop, after this call has returned; the lambda
        // keeps its own copy of done until then.
        QTimer::singleShot(0, [done] { done(listing()); });
    }
    void demo_plan(std::string, std::vector<std::string>, std::string, std::string, std::vector<std::string>,
                   Answer<ffi::FfiDemoPlan>) override {}
    void demo_synthesize_scene(std::string, ffi::FfiDemoScene, std::string, Answer<ffi::FfiDemoMock>) override {}
    void demo_discard(const std::string&) override {}
};

void BM_picker_scroll(benchmark::State& state) {
    // Declared ahead of the engine and the sheet, which holds a raw pointer to it, so it is
    // destroyed after them.
    demos::DemoDirectorController director(std::make_unique<ListingEngine>(), nullptr);
    director.begin(QUrl::fromLocalFile("/srv/app"), {}, demos::DemoProvider{}, "bench");
    while (director.files().empty()) QCoreApplication::processEvents();

    QQmlEngine engine;
    shell::uikit::addImportPath(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kestrova.Demos\nDemoDirectorSheet {}\n", QUrl("qrc:/picker-bench.qml"));
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue(static_cast<QObject*>(&director))}}));
    auto* sheet = qobject_cast<QQuickItem*>(made.get());
    if (!sheet) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    QQuickWindow window;
    window.resize(1040, 720);
    sheet->setParentItem(window.contentItem());
    window.show();
    QCoreApplication::processEvents();
    auto* list = sheet->findChild<QQuickItem*>(QStringLiteral("fileList"));
    if (!list) {
        state.SkipWithError("no file list");
        return;
    }
    // The largest contentY that still fills the view, read once before the loop.
    const double end = list->property("contentHeight").toDouble() - list->height();
    double y = 0;
    double step = 37;  // a flick's step per frame
    for (auto _ : state) {
        y += step;
        // Turns round at either end by undoing the step and taking one the other way. With end =
        // 100, y runs 37, 74, then 111 is turned into 37, then 0, and -37 is turned into 37. This
        // keeps y within 0 and end as long as end is at least one step.
        if (y > end || y < 0) {
            step = -step;
            y += 2 * step;
        }
        // Setting the position directly moves the list the same distance each iteration, however
        // long a frame takes.
        list->setProperty("contentY", y);
        // One whole frame: polish, sync and the software renderer's drawing.
        benchmark::DoNotOptimize(window.grabWindow());
    }
}

BENCHMARK(BM_picker_filter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_picker_scroll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The graphics API has to be chosen before the first Quick window starts its scene graph, and
    // the style before QML loads any controls.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    // Nothing here reaches the engine; the stand-in answers if anything did.
    kestrova::ve_ffi::fake::reset();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever is left is unknown and ends the run
    // with exit code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
