// Cost of the inspectors on the main thread: one slider movement with the editor's
// reaction to it, a rendered frame of a page of sliders after each change, and
// the value texts.
#include "bench_timeline.hpp"
#include "editor_model/session/editor_session.hpp"
#include "inspectors/clip_setter.hpp"
#include "inspectors/properties_controller.hpp"
#include "inspectors/text_lanes.hpp"
#include "inspectors/value_texts.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "manual_scheduler.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Measures the inspectors at three levels: writes to the model, whole rendered frames, and text
// formatting without a model. The model benchmarks put a session over the model, with a manual
// clock and a private save queue, so that a write also pays for the session's reaction; one lane
// variant drops the session for comparison. The frame benchmarks load a QML page through a shared
// helper, make one change per step, handle events and grab the window, then sort the step times.
// The entry point must set the environment and graphics choices before it creates the application.
Q_IMPORT_QML_PLUGIN(KestrovaInspectorsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)

namespace {

using namespace kestrova;
namespace ffi = kestrova::ve_ffi;

using bench::idText;
using bench::makeTimeline;

// A QML page bound to the model in a shown window, drawn once before timing.
struct ShownPage {
    ShownPage(const QByteArray& qml, const char* url, QObject& model, int height) {
        // The import path must be known before the component is compiled, or the page's Kestrova
        // imports cannot be resolved.
        shell::uikit::addImportPath(engine);
        window.resize(320, height);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QString::fromLatin1(url)));
        // The model is passed in during creation, so the page's bindings have it when they first
        // settle. If creation fails the page stays null and the error text is kept; callers must
        // check the page before they use it.
        page.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(&model)}})));
        if (!page) {
            error = component.errorString().toStdString();
            return;
        }
        // This sets only the visual parent. The page is still owned by the unique_ptr.
        page->setParentItem(window.contentItem());
        window.show();
        QCoreApplication::processEvents();
        (void)window.grabWindow();
    }
    // Members are destroyed in reverse order, so the page goes before the window it is shown in
    // and before the engine that created it. Keep the engine first.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> page;
    std::string error;
};

void BM_slider_movement(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    editor_model::EditorModel model;
    editor_model::SaveQueue queue;
    // Nothing in this benchmark advances the manual clock, so the loop covers scheduling work on
    // it but not waiting for it.
    auto clock = std::make_shared<editor_model::testing::ManualScheduler>();
    editor_model::EditorSession session("Bench", "/bench/project", makeTimeline(n), model,
                                        editor_model::SessionParts{clock, nullptr, nullptr, nullptr, &queue});
    inspectors::PropertiesController props(model);
    const QString id = model.clips()[n / 2]->id.toString(QUuid::WithoutBraces);
    model.setSelected(model.clips()[n / 2]->id);
    const QString field = QStringLiteral("opacity");
    double v = 0.5;
    for (auto _ : state) {
        // Opacity climbs by 0.001 and restarts at 0.1 once it has passed 0.9, so each call writes
        // a value that differs from the one before.
        v = v > 0.9 ? 0.1 : v + 0.001;
        props.setNumber(id, field, v);
    }
    state.counters["clips"] = n;
}
BENCHMARK(BM_slider_movement)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The page makes its own controller on the shared model, so a value written by a separate
// controller in C++ reaches the twenty sliders only through the model. A field the controller does
// not offer is shown as 0.
const char* sliderPage = R"(
import QtQuick
import Kestrova.Inspectors
Column {
    id: page
    property QtObject model
    width: 288
    spacing: 11
    PropertiesController { id: props; model: page.model }
    Repeater {
        model: ["Opacity", "Scale", "Position X", "Position Y", "Rotation", "Left", "Right", "Top", "Bottom",
                "Speed", "In length", "Out length", "Brightness", "Contrast", "Saturation", "Hue", "Grayscale",
                "Blur", "Volume", "Pan"]
        delegate: PropSlider {
            required property string modelData
            readonly property string field: InspectorTexts.sliderField(modelData)
            width: page.width
            label: modelData
            range: [InspectorTexts.sliderLower(modelData), InspectorTexts.sliderUpper(modelData)]
            value: props.fields[field] === undefined ? 0 : props.fields[field]
            display: (v) => InspectorTexts.sliderText(modelData, v)
            set: (v) => props.setNumber(props.clipId, field, v)
        }
    }
}
)";

void BM_properties_frame(benchmark::State& state) {
    editor_model::EditorModel model;
    editor_model::SaveQueue queue;
    auto clock = std::make_shared<editor_model::testing::ManualScheduler>();
    editor_model::EditorSession session("Bench", "/bench/project", makeTimeline(2000), model,
                                        editor_model::SessionParts{clock, nullptr, nullptr, nullptr, &queue});
    const QUuid clipId = model.clips()[1000]->id;
    // The clip is selected before the page is built, so the first frame, drawn outside the timing,
    // already shows it.
    model.setSelected(clipId);
    inspectors::PropertiesController setter(model);
    const QString id = clipId.toString(QUuid::WithoutBraces);

    ShownPage shown(sliderPage, "qrc:/bench-page.qml", model, 700);
    if (!shown.page) {
        state.SkipWithError(shown.error.c_str());
        return;
    }

    std::vector<double> frames;
    double v = 0.5;
    for (auto _ : state) {
        // Cleared on each iteration, so the figures below describe the last iteration only; the
        // benchmark is registered with one.
        frames.clear();
        for (int i = 0; i < 300; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            // From 0.5, 134 steps lead to 0.902 and the next one restarts at 0.1, so the 300
            // frames include one large jump.
            v = v > 0.9 ? 0.1 : v + 0.003;
            setter.setNumber(id, QStringLiteral("opacity"), v);
            QCoreApplication::processEvents();
            const QImage frame = shown.window.grabWindow();  // renders the scene once
            benchmark::DoNotOptimize(frame.constBits());
            frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
    }
    // With 300 sorted times the median is entry 150 and the 99th percentile entry 297, which
    // leaves two slower frames above it.
    std::sort(frames.begin(), frames.end());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["p99_ms"] = frames[frames.size() * 99 / 100];
}
BENCHMARK(BM_properties_frame)->Iterations(1)->Unit(benchmark::kMillisecond);

// `total` clips, `captions` of them text clips on lane 9 spread evenly, the rest
// pictures on lanes 0 to 5.
ffi::FfiTimeline makeLaneTimeline(int total, int captions) {
    ffi::FfiTimeline t = makeTimeline(total);
    // The inner max avoids a division by zero when no captions are wanted, and the outer one keeps
    // the spacing at 1 or more when there are more captions than clips. For 20,000 clips and 50
    // captions it is 400.
    const int every = std::max(1, total / std::max(1, captions));
    for (int i = 0; i < total; ++i) {
        ffi::FfiSaveClip& c = t.clips[static_cast<std::size_t>(i)];
        // The second test stops surplus captions when the division leaves a remainder: 10 clips
        // with 3 captions give a spacing of 3, and clip 9 is refused because 9 / 3 is not below 3.
        const bool caption = i % every == 0 && i / every < captions;
        c.kind = caption ? "text" : "video";
        c.media_id = caption ? idText(3, i) : idText(1, i % 200);
        c.track = caption ? 9u : static_cast<std::uint32_t>(i % 6);
        if (caption) c.text = "Caption " + std::to_string(i);
    }
    return t;
}

// One lane pass over 20,000 clips with the session's reaction to the change, or,
// for comparison, the pass alone once the session has loaded the clips and gone.
void lanePass(benchmark::State& state, bool preset, bool withSession = true) {
    const int captions = static_cast<int>(state.range(0));
    editor_model::EditorModel model;
    editor_model::SaveQueue queue;
    auto clock = std::make_shared<editor_model::testing::ManualScheduler>();
    auto session = std::make_unique<editor_model::EditorSession>(
        "Bench", "/bench/project", makeLaneTimeline(20000, captions), model,
        editor_model::SessionParts{clock, nullptr, nullptr, nullptr, &queue});
    // The session has filled the model by now, and the clips stay there after it is gone. Later
    // passes then run without its reaction.
    if (!withSession) session.reset();
    const auto& presets = editor_model::CaptionPreset::all();
    int written = 0;
    int i = 0;
    for (auto _ : state) {
        if (preset) {
            // Moving to the next preset on each pass keeps the passes from writing the same style
            // over and over.
            written = inspectors::applyTextStyle(model, 9, presets[i++ % presets.size()]);
        } else {
            // Flipping the flag, rather than setting it, makes every pass a real change for each
            // caption it reaches.
            written = inspectors::setTextStyleVal(model, 9, [](editor_model::TimelineClipFields& f) { f.bold = !f.bold; });
        }
    }
    // This is the count returned by the last pass, to be compared with the number of captions
    // asked for.
    state.counters["captions"] = written;
}

void BM_lane_pass_style(benchmark::State& state) { lanePass(state, false); }
void BM_lane_pass_preset(benchmark::State& state) { lanePass(state, true); }
// The same preset pass with the session gone; the difference from BM_lane_pass_preset is the cost
// of the session's reaction.
void BM_lane_pass_alone(benchmark::State& state) { lanePass(state, true, false); }
BENCHMARK(BM_lane_pass_style)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lane_pass_preset)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lane_pass_alone)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The tab is the root item itself, so the model that ShownPage passes in is set directly on it.
const char* propertiesPage = R"(
import QtQuick
import Kestrova.Inspectors
PropertiesTab { width: 288 }
)";

// Searches the visual tree depth first, testing an item before its children, and returns the first
// match. A null root or a name that is not found gives null.
QQuickItem* findNamed(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findNamed(child, name)) return found;
    }
    return nullptr;
}

// The Properties tab over 2,000 clips showing clip `index`; `step(i)` makes change
// i, then a frame is rendered. Reports median and 99th-percentile frame times.
void inspectorFrames(benchmark::State& state, int index, int steps,
                     const std::function<void(editor_model::EditorModel&, QQuickItem*, const QString&, int)>& step) {
    editor_model::EditorModel model;
    editor_model::SaveQueue queue;
    auto clock = std::make_shared<editor_model::testing::ManualScheduler>();
    editor_model::EditorSession session("Bench", "/bench/project", makeTimeline(2000), model,
                                        editor_model::SessionParts{clock, nullptr, nullptr, nullptr, &queue});
    // The index must be below 2,000, the number of clips loaded above.
    const QUuid clipId = model.clips()[index]->id;
    model.setSelected(clipId);
    const QString id = clipId.toString(QUuid::WithoutBraces);

    ShownPage shown(propertiesPage, "qrc:/bench-properties.qml", model, 1400);
    if (!shown.page) {
        state.SkipWithError(shown.error.c_str());
        return;
    }

    std::vector<double> frames;
    for (auto _ : state) {
        frames.clear();
        for (int i = 0; i < steps; ++i) {
            // The timed span covers the change, the events it caused and a full render, so work a
            // binding puts off until the event loop is counted too.
            const auto begin = std::chrono::steady_clock::now();
            step(model, shown.page.get(), id, i);
            QCoreApplication::processEvents();
            const QImage frame = shown.window.grabWindow();
            benchmark::DoNotOptimize(frame.constBits());
            frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
    }
    // There must be at least one step, as the entries are read without a check. For 200 steps they
    // are numbers 100 and 198.
    std::sort(frames.begin(), frames.end());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["p99_ms"] = frames[frames.size() * 99 / 100];
}

void BM_transform_drag_frame(benchmark::State& state) {
    // Clip 1000 is a picture (every tenth clip is a caption).
    inspectorFrames(state, 1000, 300, [](editor_model::EditorModel& model, QQuickItem*, const QString& id, int i) {
        // Runs from 0.1 at step 0 to 0.997 at step 299, so no two of the 300 frames write the same
        // opacity and none goes above 1.
        inspectors::ClipSetter(model).setNumber(QUuid::fromString(id), "opacity", 0.1 + (i % 300) * 0.003);
    });
}
BENCHMARK(BM_transform_drag_frame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_text_typing_frame(benchmark::State& state) {
    // Clip 1009 is a caption; each step types one character at the end of its words.
    inspectorFrames(state, 1009, 200, [](editor_model::EditorModel&, QQuickItem* page, const QString&, int i) {
        // The search is part of the timed step, and looking the item up each time avoids holding a
        // pointer to one the page may have replaced.
        QQuickItem* edit = findNamed(page, QStringLiteral("captionTextEdit"));
        if (!edit) return;
        const int length = edit->property("length").toInt();
        // The call goes by name through the meta-object, so the argument types must match those of
        // the item's insert method. Letters run from a to z and start again at step 26.
        QMetaObject::invokeMethod(edit, "insert", Q_ARG(int, length), Q_ARG(QString, QString(QChar('a' + i % 26))));
    });
}
BENCHMARK(BM_text_typing_frame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_value_texts(benchmark::State& state) {
    std::size_t texts = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1'000'000; ++i) {
            const inspectors::PropertySlider& slider = inspectors::propertySliders[static_cast<std::size_t>(i) % inspectors::propertySliders.size()];
            // Dividing by 999 makes the fraction reach both 0 and 1, so both ends of a range are
            // formatted. For a range of 0 to 2, a remainder of 500 gives about 1.001.
            const double v = slider.lower + (slider.upper - slider.lower) * ((i % 1000) / 999.0);
            benchmark::DoNotOptimize(inspectors::valueText(slider.text, v));
            ++texts;
        }
    }
    // A rate is texts per second, and inverting it gives seconds per text: a million texts in 50
    // ms come to 5e-8, or 50 ns.
    state.counters["ns_per_text"] =
        benchmark::Counter(static_cast<double>(texts), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_value_texts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the final name over the X characters in place, so it needs this writable
    // buffer, and the paths below must be built after the call.
    static std::string home = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The graphics interface has to be chosen before the first window is created, and the style
    // before any page loads Qt Quick Controls.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    ffi::ensure_interface();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code passed in, a failed removal does not throw, and the process still returns
    // 0.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
