// The main thread's share of live collaboration, offscreen with the software scene
// graph against the stand-in engine: one presence tick and one poll's update of the
// people list with 0, 5 and 50 peers, drawn; and the adoption of a collaborator's
// timeline of 2,000 clips after a revision step. The engine calls themselves run
// on the collaboration worker and are not counted.
#include "bench_app.hpp"
#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "fake_engine.hpp"
#include "fake_preview.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"
#include "manual_scheduler.hpp"
#include "shell/uikit/kit_object.hpp"
#include "versions/collab_controller.hpp"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)

namespace {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
namespace em = kestrova::editor_model;
using kestrova::versions::CollabController;
using kestrova::versions::CollabUiState;
using Clock = std::chrono::steady_clock;

template <class T>
void answer(std::string_view op, const T& value) {
    auto out = ffi::lower_bytes(value);
    auto b = out.bytes();
    fake::script_result(op, fake::Bytes(b.begin(), b.end()));
}

ffi::FfiSaveClip clipAt(int i) {
    ffi::FfiSaveClip c;
    c.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    c.media_id = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
    c.kind = "video";
    c.start = i * 2.0;
    c.duration = 2;
    c.track = i % 4;
    c.opacity = c.scale = c.contrast = c.saturation = c.speed = 1;
    c.font_size = 48;
    c.color = "#FFFFFF";
    c.align = "center";
    c.trans_in_kind = c.trans_out_kind = "none";
    return c;
}

ffi::FfiTimeline timelineOf(int clips) {
    ffi::FfiTimeline t;
    t.name = "Bench";
    t.frame_rate = 30;
    t.width = 1920;
    t.height = 1080;
    t.media = {ffi::FfiSaveMedia{"0E984725-C51C-4BF4-9960-E1C80E27ABA0", "/media/a.mp4", "a", "video", 4000}};
    for (int i = 0; i < clips; ++i) t.clips.push_back(clipAt(i));
    return t;
}

std::vector<ffi::FfiPeer> peers(int n, double at) {
    std::vector<ffi::FfiPeer> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(ffi::FfiPeer{"peer-" + std::to_string(i), "Peer " + std::to_string(i), true, at + i, "", -1});
    }
    return out;
}

struct Rig {
    Rig() {
        session = std::make_unique<em::EditorSession>(
            QStringLiteral("Bench"), QStringLiteral("/tmp/kestrova-bench/Bench"), timelineOf(10), model,
            em::SessionParts{clock, std::make_shared<em::testing::FakeBuilder>(),
                             std::make_shared<em::testing::FakePlayer>(), nullptr, &saves});
        CollabController::Services s;
        s.session = session.get();
        s.model = &model;
        s.ui = &ui;
        s.worker = &worker;
        s.storeDisplayName = [](const QString&) {};
        collab = std::make_unique<CollabController>(std::move(s));
        window.resize(320, 900);
        kestrova::shell::uikit::addImportPath(engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kestrova.Versions\n"
                          "Item { property var editor; CollabTab { width: 300; editor: parent.editor } }",
                          QUrl(QStringLiteral("qrc:/bench.qml")));
        QVariantMap editor{{QStringLiteral("collab"), QVariant::fromValue<QObject*>(collab.get())}};
        root = qobject_cast<QQuickItem*>(component.createWithInitialProperties({{QStringLiteral("editor"), editor}}));
        if (!root) std::abort();
        root->setParentItem(window.contentItem());
        window.show();
        drain();
    }
    void drain() {
        for (auto* q : {&worker, &saves}) {
            std::promise<void> reached;
            auto f = reached.get_future();
            q->submit([&reached] { reached.set_value(); });
            f.wait();
        }
    }

    // The application comes before every Qt object of the rig.
    bool appReady = (benchApp("presence_tick_bench"), true);
    em::EditorModel model;
    std::shared_ptr<em::testing::ManualScheduler> clock = std::make_shared<em::testing::ManualScheduler>();
    em::SaveQueue saves;
    em::SaveQueue worker{"kestrova.collab"};
    std::unique_ptr<em::EditorSession> session;
    CollabUiState ui;
    std::unique_ptr<CollabController> collab;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
};

Rig& rig() {
    static Rig* r = new Rig;
    return *r;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The time measured is one presence tick's main-thread part; a poll's update of the
// people list with its drawing is reported beside it.
void BM_PresenceTick(benchmark::State& state) {
    Rig& r = rig();
    const int n = static_cast<int>(state.range(0));
    double tickMax = 0, pollMax = 0, tickSum = 0, pollSum = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // A poll's people list with the peers' new playheads, drawn.
        auto start = Clock::now();
        r.ui.setCollabState(ffi::FfiCollabInfo{true, true, "active", "KSTR", peers(n, round), 0});
        r.window.grabWindow();
        const auto pollPart = Clock::now() - start;
        // A presence tick: handed to the worker, then the peers it brought back applied.
        answer("collab_presence", peers(n, round + 0.5));
        start = Clock::now();
        r.collab->tickPresence();
        Clock::duration tickPart = Clock::now() - start;
        r.drain();
        start = Clock::now();
        QCoreApplication::processEvents();
        tickPart += Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(tickPart).count());
        tickMax = std::max(tickMax, ms(tickPart));
        pollMax = std::max(pollMax, ms(pollPart));
        tickSum += ms(tickPart);
        pollSum += ms(pollPart);
    }
    if (static_cast<int>(r.ui.collabPeers().size()) != n) state.SkipWithError("peers not applied");
    state.counters["tick_main_avg_ms"] = tickSum / round;
    state.counters["tick_main_max_ms"] = tickMax;
    state.counters["poll_draw_avg_ms"] = pollSum / round;
    state.counters["poll_draw_max_ms"] = pollMax;
}
BENCHMARK(BM_PresenceTick)->Arg(0)->Arg(5)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// From the poll's answer with a new revision to the adopted timeline of 2,000 clips:
// the main thread's part (the editor's own reload) is the time measured.
void BM_ReloadOnRevisionStep(benchmark::State& state) {
    Rig& r = rig();
    const ffi::FfiTimeline big = timelineOf(2000);
    answer("current_timeline", big);
    std::uint64_t revision = 100;
    for (auto _ : state) {
        ++revision;
        answer("collab_info", ffi::FfiCollabInfo{true, false, "active", "", {}, revision});
        r.collab->pollCollab();
        r.drain();
        auto start = Clock::now();
        QCoreApplication::processEvents();  // the new state: current_timeline goes out
        Clock::duration onMain = Clock::now() - start;
        r.drain();
        start = Clock::now();
        QCoreApplication::processEvents();  // the timeline comes back and is adopted
        onMain += Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(onMain).count());
    }
    if (r.model.clips().size() != 2000) state.SkipWithError("timeline not adopted");
    state.counters["reloads"] = r.collab->reloads();
}
BENCHMARK(BM_ReloadOnRevisionStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
