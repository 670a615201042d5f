// A recorded trace replayed by three agents at once, as the peer-sync fuzz drives its
// peers: transaction i is typed by agent i mod 3 into its own copy, and every three
// rounds each agent exports what it typed since its last send and the other two import
// it. Arg 0 picks the trace (0 paper, 1 blog), arg 1 how many of its transactions are
// replayed (0: all). The time covers typing, exporting and importing, not the set-up
// or the teardown of the three documents; the run fails unless all three end equal.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trace_workloads.hpp"

namespace vesk {
namespace {

using namespace vesk::workloads;

const Trace& replay_trace(int which, std::size_t txns) {
    static std::map<std::pair<int, std::size_t>, Trace> loaded;
    auto it = loaded.find({which, txns});
    if (it == loaded.end()) {
        Trace t = load_trace(trace_dir(KESTROVA_BENCH_DATA_DIR), which == 0 ? "paper" : "blog",
                             txns == 0 ? SIZE_MAX : txns);
        it = loaded.emplace(std::make_pair(which, txns), std::move(t)).first;
    }
    return it->second;
}

void BM_peer_replay(benchmark::State& st) {
    const Trace& t = replay_trace(static_cast<int>(st.range(0)), static_cast<std::size_t>(st.range(1)));
    if (t.txns.empty()) {
        st.SkipWithError("trace not found");
        return;
    }
    bool same = true;
    std::size_t imports = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto docs = std::make_unique<std::vector<VeskDoc>>();
        for (int i = 0; i < 3; ++i) docs->push_back(new_peer(Entropy::system()));
        st.ResumeTiming();
        const ConcurrentReport r = concurrent_authors(t, *docs, 3);
        st.PauseTiming();
        const std::string text = text_string((*docs)[0]);
        same = same && r.edits_accepted && r.imports_accepted && !text.empty();
        for (VeskDoc& d : *docs) same = same && text_string(d) == text;
        imports = r.imports;
        docs.reset();
        st.ResumeTiming();
    }
    if (!same) st.SkipWithError("the agents end with different texts");
    st.counters["imports"] = static_cast<double>(imports);
    st.counters["edits_per_s"] =
        benchmark::Counter(static_cast<double>(st.iterations() * t.edits), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_peer_replay)->Args({0, 30000})->Args({1, 0})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
