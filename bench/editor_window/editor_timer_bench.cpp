// Main-thread time of the editor's timers for one second of its life, against the
// engine library itself: 30 playhead ticks, 10 presence ticks and one collaboration
// poll, with a session made active by swapping the engine's collaboration bodies.
#include "bench_app.hpp"
#include "editor_test_support.hpp"
#include "ve_ffi/testing/body_override.hpp"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QtQml/qqmlextensionplugin.h>

// Swaps the bodies of two collaboration operations for functions that return a fixed active
// session and three peers. The controller sits on a manual clock, so the loop calls its tick and
// poll methods directly instead of waiting for timers. Selection, playback and a first poll are
// set up before the timed loop.
Q_IMPORT_QML_PLUGIN(KestrovaEditorPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaTimelinePlugin)
Q_IMPORT_QML_PLUGIN(KestrovaAssistantPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaInspectorsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaRenderPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUpdatePlugin)

namespace {

::ve_ffi::FfiCollabInfo activeSession() {
    ::ve_ffi::FfiCollabInfo info{};
    info.active = true;
    info.state = "active";
    info.code = "ABCD-EFGH-IJKL";
    return info;
}

// Returns the same three records on every call, with playheads at 0, 1 and 2, so that repeated
// polls see no peer come, go or move.
std::vector<::ve_ffi::FfiPeer> threePeers() {
    std::vector<::ve_ffi::FfiPeer> peers;
    for (int i = 0; i < 3; ++i) {
        ::ve_ffi::FfiPeer p{};
        p.id = "peer-" + std::to_string(i);
        p.name = "Peer " + std::to_string(i);
        p.online = true;
        p.playhead = i;
        p.cursor = -1;
        peers.push_back(p);
    }
    return peers;
}

void BM_timer_load(benchmark::State& state) {
    benchApp("editor_timer_bench");
    ::ve_ffi::testing::BodyOverride<::ve_ffi::op::collab_info> info(&activeSession);
    ::ve_ffi::testing::BodyOverride<::ve_ffi::op::collab_presence> presence(&threePeers);

    namespace tl = kestrova::timeline;
    // The queue and the two overrides above are declared before the editor and so outlive it,
    // including the leave call at the end.
    kestrova::editor_model::SaveQueue queue;
    tl::EditorParts parts;
    parts.scheduler = std::make_shared<kestrova::editor_model::testing::ManualScheduler>();
    parts.saveQueue = &queue;
    parts.analysis = std::make_shared<kestrova::editor_model::NoMediaAnalysis>();
    tl::EditorController editor(
        tl::EditorArgs{QStringLiteral("Bench"), QStringLiteral("/tmp/kestrova-bench-project"),
                       tl::testing::timelineOf({tl::testing::clipRecord(tl::testing::clipA, 0, 1e9)}), {}},
        parts);
    editor.model().selectOnly(QUuid(QString::fromLatin1(tl::testing::clipA)));
    editor.core()->setPlaying(true);
    // A first poll outside the loop lets the editor take in the active session, so that the timed
    // polls measure the steady state.
    editor.pollCollab();
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < 30; ++i) editor.tickPlayhead();
        for (int i = 0; i < 10; ++i) editor.tickPresence();
        editor.pollCollab();
        // One iteration is the sum of 41 calls: 30 playhead ticks, 10 presence ticks and one poll.
        state.SetIterationTime(static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
    }
    // Read back from the editor's own state, this shows whether the replaced bodies were reached.
    state.counters["peers"] = static_cast<double>(editor.collabUi()->peerCount());
    editor.leave();
}
BENCHMARK(BM_timer_load)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200)->Name("timer_load");

}  // namespace
