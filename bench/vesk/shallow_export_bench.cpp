// The shallow, state-only and snapshot-at writers on the paper-trace document (latest
// version; the midpoint for a snapshot at a version), beside a whole snapshot, and the
// cost of the next whole snapshot after each writer ran.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "allocation_counter.hpp"
#include "editing_traces.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"

namespace vesk {
namespace {

struct PaperDoc {
    VeskDoc doc = VeskDoc::make();
    Frontiers middle;
    bool ok = false;
};

PaperDoc& paper_doc() {
    static PaperDoc d = [] {
        PaperDoc p;
        const bench::EditingTrace t = bench::load_editing_trace("paper");
        if (t.edits == 0) return p;
        p.doc.start_auto_commit();
        auto h = Handler::new_attached(ContainerID::root(InternalString("text"), ContainerType::Text), p.doc.handle());
        TextHandler text = *h->as<TextHandler>();
        for (std::size_t i = 0; i < t.txns.size(); ++i) {
            for (const bench::TraceEdit& e : t.txns[i]) {
                if (e.del > 0) (void)text.delete_(e.pos, e.del);
                if (!e.ins.empty()) (void)text.insert(e.pos, e.ins);
            }
            if (i == t.txns.size() / 2) {
                p.doc.commit();
                p.middle = p.doc.oplog_frontiers();
            }
        }
        p.doc.commit();
        p.ok = true;
        return p;
    }();
    return d;
}

ExportMode mode_of(int which, PaperDoc& p) {
    switch (which) {
        case 0: return ExportMode::snapshot();
        case 1: return ExportMode::shallow_snapshot(p.doc.oplog_frontiers());
        case 2: return ExportMode::state_only(std::nullopt);
        default: return ExportMode::snapshot_at(p.middle);
    }
}

// One whole snapshot export: its time and the allocations it made.
struct SnapshotCost {
    double ms = 0;
    double allocs = 0;
};

SnapshotCost snapshot_cost(VeskDoc& doc) {
    const std::uint64_t a0 = kestrova::bench::allocation_count();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(doc.export_(ExportMode::snapshot()));
    const auto t1 = std::chrono::steady_clock::now();
    return SnapshotCost{std::chrono::duration<double, std::milli>(t1 - t0).count(),
                        static_cast<double>(kestrova::bench::allocation_count() - a0)};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Arg 0: 0 snapshot, 1 shallow at the latest version, 2 state only, 3 snapshot at the midpoint.
void BM_shallow_export(benchmark::State& st) {
    PaperDoc& p = paper_doc();
    if (!p.ok) {
        st.SkipWithError("trace not found");
        return;
    }
    const int which = static_cast<int>(st.range(0));
    ByteVec bytes;
    // Per iteration: the next snapshot's time and allocations over those of the one before.
    std::vector<double> time_ratios;
    std::vector<double> alloc_ratios;
    std::vector<double> second_ratios;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc copy = VeskDoc::make();
        (void)copy.import(*p.doc.export_(ExportMode::snapshot()));
        (void)copy.export_(ExportMode::snapshot());
        const SnapshotCost before = snapshot_cost(copy);
        st.ResumeTiming();
        auto out = copy.export_(mode_of(which, p));
        st.PauseTiming();
        if (out.has_value()) bytes = std::move(*out);
        const SnapshotCost after = snapshot_cost(copy);
        // The one after it: back at the time before when the writer left no work behind,
        // only caches it filled with its own data.
        const SnapshotCost again = snapshot_cost(copy);
        if (before.ms > 0) {
            time_ratios.push_back(after.ms / before.ms);
            second_ratios.push_back(again.ms / before.ms);
        }
        if (before.allocs > 0) alloc_ratios.push_back(after.allocs / before.allocs);
        st.ResumeTiming();
    }
    st.counters["bytes"] = static_cast<double>(bytes.size());
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(bytes).subspan(22)));
    if (sections.has_value()) {
        st.counters["state_bytes"] = static_cast<double>(sections->state_bytes ? sections->state_bytes->size() : 0);
        st.counters["root_bytes"] = static_cast<double>(sections->shallow_root_state_bytes.size());
        st.counters["history_bytes"] = static_cast<double>(sections->oplog_bytes.size());
    }
    st.counters["next_snapshot_ratio"] = median(time_ratios);
    st.counters["next_snapshot_alloc_ratio"] = median(alloc_ratios);
    st.counters["second_snapshot_ratio"] = median(second_ratios);
}
BENCHMARK(BM_shallow_export)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vesk
