// The chat panel's message list: 1,000 messages with Markdown scrolled from top to
// bottom, one frame per step, and one message appended to the end of it. Offscreen,
// software scene graph.
#include "assistant/assistant_hooks.hpp"
#include "assistant/assistant_ui_state.hpp"
#include "assistant/chat_panel_controller.hpp"
#include "bench_app.hpp"
#include "shell/uikit/kit_object.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

// Measures what a long chat costs the thread that runs the QML scene, both when its view moves and
// when it grows. Panel builds the chain from message model through hooks and controller to a
// ChatPanel item in a real window, and exposes the inner list. The benchmarks then act on that
// list or its model, pump the event loop so the change takes effect, and grab the window to force
// a drawn frame. Samples gather in vectors inside the loop and become percentile counters after
// it. A Panel whose view or list is null must not be driven, so both benchmarks check that first.
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaAssistantPlugin)

namespace {

using Clock = std::chrono::steady_clock;

// The main thread's own time: on a loaded machine the steady clock also counts the
// time other processes held the cores.
double threadCpuMs() {
    // The clock counts the calling thread alone, so both readings of a pair must come from the
    // same thread, and only their difference has meaning. 2 s and 500,000,000 ns give 2500 ms.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
using namespace kestrova::assistant;

const char* replies[] = {
    "Trimmed **3 s** from the intro and moved the *title* to `00:04`. See [the guide](https://example.com/guide).",
    "Here is what I changed:\n- the beach shot is now **4.5 s**\n- the music fades out over `2 s`\n~~old cut~~ removed.",
    "I couldn't find a clip named _Sunset_; the closest is **Sunset wide** on V2.",
};

QList<ChatMsg> conversation(int count) {
    QList<ChatMsg> out;
    for (int i = 0; i < count; ++i) {
        ChatMsg m;
        m.id = QUuid::createUuid();
        m.role = i % 2 == 0 ? ChatRole::user : ChatRole::assistant;
        // Assistant turns fall on odd i, yet all three replies are used: i = 1, 3, 5 pick entries
        // 1, 0, 2. A change in the size of replies needs the same change to this 3 and to the one
        // in append_to_1000.
        m.text = i % 2 == 0 ? QStringLiteral("Message %1: tighten the cut around the second beat").arg(i)
                            : QString::fromUtf8(replies[i % 3]);
        out.push_back(std::move(m));
    }
    return out;
}

// Member order matters: destruction runs backwards, so the view goes before the window and engine,
// and the controller it was given by raw pointer outlives it.
struct Panel {
    AssistantUiState ui;
    AssistantHooks hooks;
    std::unique_ptr<ChatPanelController> controller;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
    QQuickItem* list = nullptr;

    explicit Panel(int messages) {
        hooks.attachUi(&ui);
        ChatPanelServices services;
        services.ui = &ui;
        services.history = &hooks;
        controller = std::make_unique<ChatPanelController>(std::move(services));
        controller->setSignedIn(true);
        ui.messages()->setMessages(conversation(messages));
        // The import path has to be known before setData, which compiles the QML and resolves its
        // imports.
        kestrova::shell::uikit::addImportPath(engine);
        window.resize(360, 900);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kestrova.Assistant\n"
                          "ChatPanel { width: 360; height: 900 }\n",
                          QUrl(QStringLiteral("qrc:/message-list-bench.qml")));
        // The controller goes in as an initial property, so the panel's bindings already see it
        // when they are first evaluated. A failed creation leaves view null.
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("panel"), QVariant::fromValue(static_cast<QObject*>(controller.get()))}})));
        if (!view) return;
        // This sets only the visual parent; ownership stays with the unique_ptr.
        view->setParentItem(window.contentItem());
        window.show();
        QTest::qWaitForWindowExposed(&window);
        list = view->findChild<QQuickItem*>(QStringLiteral("messageList"));
        // Draws one frame here, so the first build of the scene stays out of the samples.
        window.grabWindow();
    }
};

// Takes the samples by value because it sorts them. The index is q times the count, rounded down:
// 50 samples give 25, 47 and 49, so p99 is then the largest one. An empty vector adds no counters.
void percentiles(benchmark::State& state, std::vector<double> ms, const char* prefix) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    state.counters[std::string(prefix) + "median_ms"] = at(0.5);
    state.counters[std::string(prefix) + "p95_ms"] = at(0.95);
    state.counters[std::string(prefix) + "p99_ms"] = at(0.99);
}

// 1,000 messages scrolled from the top to the bottom in steps of 60 points; each
// step is one frame (events, then the scene drawn).
void scroll_1000(benchmark::State& state) {
    benchApp("message_list_bench");
    Panel p(1000);
    if (!p.view || !p.list) {
        state.SkipWithError("the panel was not made");
        return;
    }
    std::vector<double> ms;
    std::vector<double> cpuMs;
    for (auto _ : state) {
        // The jump to the start and its frame come before the timed steps, so they don't enter the
        // percentiles.
        p.list->setProperty("contentY", -12.0);
        QCoreApplication::processEvents();
        p.window.grabWindow();
        for (;;) {
            // The position is read back from the list each time, which keeps any correction the
            // list made, and the end is asked of the list because its content height can change as
            // delegates are created.
            const double y = p.list->property("contentY").toDouble();
            if (p.list->property("atYEnd").toBool()) break;
            const auto t0 = Clock::now();
            const double c0 = threadCpuMs();
            p.list->setProperty("contentY", y + 60);
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(p.window.grabWindow());
            cpuMs.push_back(threadCpuMs() - c0);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // Bounds the loop should the list never report its end.
            if (ms.size() > 100000) break;
        }
    }
    // The count must be read before the vector is moved away below.
    state.counters["frames"] = static_cast<double>(ms.size());
    percentiles(state, std::move(ms), "");
    percentiles(state, std::move(cpuMs), "cpu_");
}
BENCHMARK(scroll_1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One reply appended to the end of 1,000 messages: the main thread's work until
// the list has taken it (model, delegate, layout and the follow to the end), and
// the same with the next frame drawn.
void append_to_1000(benchmark::State& state) {
    benchApp("message_list_bench");
    Panel p(1000);
    if (!p.view || !p.list) {
        state.SkipWithError("the panel was not made");
        return;
    }
    std::vector<double> appendMs;
    std::vector<double> appendCpuMs;
    std::vector<double> frameMs;
    int n = 0;
    for (auto _ : state) {
        ChatMsg m;
        m.id = QUuid::createUuid();
        m.role = ChatRole::assistant;
        // n runs on across iterations, so the replies take turns: 0, 1, 2, 0.
        m.text = QString::fromUtf8(replies[n++ % 3]);
        const auto t0 = Clock::now();
        const double c0 = threadCpuMs();
        p.ui.messages()->append(std::move(m));
        QCoreApplication::processEvents();
        // Both append samples close before the grab, while the frame sample also starts at t0 and
        // so contains the append: 3 ms of append and 5 ms of drawing report as 3 and 8.
        appendCpuMs.push_back(threadCpuMs() - c0);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(p.window.grabWindow());
        const auto t2 = Clock::now();
        appendMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        frameMs.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    percentiles(state, std::move(appendMs), "append_");
    percentiles(state, std::move(appendCpuMs), "append_cpu_");
    percentiles(state, std::move(frameMs), "with_frame_");
}
// The list keeps what is appended, so the fixed count bounds its growth: from 1,000 to 1,050
// messages.
BENCHMARK(append_to_1000)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
