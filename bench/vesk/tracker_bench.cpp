// The sequence tracker: replaying a recorded editing trace (one peer, and the same
// trace split between two peers), reading the whole difference, and checkouts between
// two versions of long histories.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "editing_traces.hpp"
#include "ve_core/json/value.hpp"
#include "vesk/containers/tracker/tracker.hpp"

namespace {

using namespace vesk;

// One edit of the trace: delete `del` characters at `pos`, then insert `ins` there.
struct Edit {
    std::uint32_t pos = 0;
    std::uint32_t del = 0;
    // Only the length is kept, because the tracker is given ranges of an arena and not the text
    // itself.
    std::uint32_t ins = 0;
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per code
// point: the two bytes C3 A9 count as 1.
std::uint32_t scalar_count(const std::string& s) {
    std::uint32_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// The paper-typing trace: the trace file whose name mentions the paper.
const std::vector<Edit>& paper_trace() {
    // The trace is read and parsed once, on the first call, and shared by later runs. A missing
    // directory or an unparsable file leaves the list empty, which the benchmark reports as
    // skipped.
    static const std::vector<Edit> edits = [] {
        std::vector<Edit> out;
        std::error_code ec;
        // With the error code overload, a directory that cannot be opened yields an empty loop
        // instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(bench::editing_trace_dir(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find("paper") == std::string::npos) continue;
            auto doc = ve_core::json::parse_value(bench::gunzip_file(entry.path()));
            if (!doc.has_value()) break;
            const ve_core::json::Value* txns = doc->find("txns");
            if (txns == nullptr || !txns->is_array()) break;
            for (const auto& txn : txns->as_array()) {
                const ve_core::json::Value* patches = txn.find("patches");
                if (patches == nullptr) continue;
                for (const auto& p : patches->as_array()) {
                    // A patch is an array of position, deleted count and inserted text, so [5, 2,
                    // "ab"] becomes an edit at 5 that deletes 2 and inserts 2.
                    const auto& a = p.as_array();
                    out.push_back(Edit{static_cast<std::uint32_t>(a[0].as_number().u64()),
                                       static_cast<std::uint32_t>(a[1].as_number().u64()), scalar_count(a[2].as_string().str())});
                }
            }
            break;
        }
        return out;
    }();
    return edits;
}

struct ReplayStats {
    // Total of inserted characters, later divided by the fragment count to show how well typing
    // runs are merged.
    std::uint64_t typed = 0;
};

// Replays edits [0, n) as ops of the given peers (a new peer every `run` edits when
// there are two), each op checked out to everything before it.
ReplayStats replay_trace(SequenceTracker& t, const std::vector<Edit>& edits, std::size_t n, int peers, std::size_t run) {
    ReplayStats stats;
    VersionVector seen;
    Lamport lamport = 0;
    std::uint32_t arena = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Edit& e = edits[i];
        // With a run of 64, edits 0 to 63 belong to peer 1, 64 to 127 to peer 2, and 128 starts
        // peer 1 again.
        const PeerID peer = peers == 1 ? 1 : 1 + (i / run) % 2;
        // A position in the trace refers to the text after all earlier edits, so with two peers
        // the tracker is first moved to a version that includes both. One peer simply continues
        // its own sequence.
        if (peers > 1) t.checkout(seen, false);
        Counter c = seen.get(peer);
        // The delete goes first and the insert continues its counters: starting at 10, a delete of
        // 2 takes 10 and 11, and the insert begins at 12. The lamport is shared by both peers and
        // advances by the same lengths.
        if (e.del > 0) {
            (void)t.remove(ID{peer, c}, ID{peer, c}, e.pos, e.del, false);
            c += static_cast<Counter>(e.del);
            lamport += e.del;
        }
        if (e.ins > 0) {
            (void)t.insert(IdFull{peer, lamport, c}, e.pos, RichtextChunk::text(arena, arena + e.ins));
            // Each insert takes the next unused arena range, so no two inserts share text.
            arena += e.ins;
            c += static_cast<Counter>(e.ins);
            lamport += e.ins;
            stats.typed += e.ins;
        }
        // Recorded only after both halves of the edit, so the next checkout covers them together.
        seen.set(peer, c);
    }
    return stats;
}

std::size_t count_spans(const SequenceTracker& t) { return t.rope().tree().leaf_count(); }

void BM_TrackerReplayPaperTrace(benchmark::State& state) {
    const auto& edits = paper_trace();
    if (edits.empty()) {
        state.SkipWithError("paper trace not found");
        return;
    }
    // An argument of 0 means the whole trace; a larger request than the trace holds is cut to its
    // length.
    const std::size_t n = state.range(0) == 0 ? edits.size() : std::min<std::size_t>(edits.size(), state.range(0));
    const int peers = static_cast<int>(state.range(1));
    std::uint64_t allocs = 0;
    std::size_t spans = 0;
    std::size_t fragments = 0;
    std::uint64_t typed = 0;
    std::size_t items = 0;
    for (auto _ : state) {
        const std::uint64_t before = kestrova::bench::allocation_count();
        SequenceTracker t;
        typed = replay_trace(t, edits, n, peers, 64).typed;
        // Diffing from the empty version to the tracker's current one walks the whole result, and
        // this is timed along with the replay.
        CrdtRopeDiffIter it = t.diff(VersionVector(), t.status_vv());
        items = 0;
        while (auto d = it.next()) ++items;
        allocs += kestrova::bench::allocation_count() - before;
        spans = count_spans(t);
        fragments = t.id_map().fragment_count();
        state.PauseTiming();
        benchmark::DoNotOptimize(items);
        state.ResumeTiming();
    }
    // Here an op is one edit of the trace, even if it both deletes and inserts.
    const double ops = static_cast<double>(n);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["edits"] = ops;
    state.counters["spans_per_1k_ops"] = 1000.0 * static_cast<double>(spans) / ops;
    state.counters["fragments_per_1k_ops"] = 1000.0 * static_cast<double>(fragments) / ops;
    state.counters["typed_chars_per_fragment"] = static_cast<double>(typed) / static_cast<double>(fragments);
    // Allocations add up over all passes and are divided by the pass count, while spans, fragments
    // and diff items come from the last pass alone.
    state.counters["allocs_per_op"] = static_cast<double>(allocs) / (ops * static_cast<double>(state.iterations()));
    state.counters["diff_items"] = static_cast<double>(items);
}
BENCHMARK(BM_TrackerReplayPaperTrace)
    ->ArgNames({"edits", "peers"})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond);

// A history of `ops` random single-character inserts and deletes by two peers taking
// turns; checkouts move between the version `gap` ops before the end and the end.
struct CheckoutHistory {
    SequenceTracker tracker;
    VersionVector early;
    VersionVector late;
};

// Building a long history is slow and a benchmark function may be entered several times, so each
// length is built once and kept. Callers share the tracker and move its current version.
CheckoutHistory& history(std::size_t ops) {
    static std::map<std::size_t, std::unique_ptr<CheckoutHistory>> cache;
    auto& slot = cache[ops];
    if (slot) return *slot;
    slot = std::make_unique<CheckoutHistory>();
    SequenceTracker& t = slot->tracker;
    std::mt19937_64 rng(7);
    VersionVector seen;
    std::uint64_t len = 0;
    std::uint32_t arena = 0;
    Lamport lamport = 0;
    constexpr std::size_t kGap = 1000;
    for (std::size_t i = 0; i < ops; ++i) {
        // Taken before the op is applied, so the late version holds exactly 1000 ops more: for
        // 100000 ops this happens at i = 99000. The length must be at least kGap for an early
        // version to be recorded.
        if (i == ops - kGap) slot->early = seen;
        // Turns last 16 ops, so ops 0 to 15 are peer 1's and 16 to 31 peer 2's.
        const PeerID peer = 1 + (i / 16) % 2;
        t.checkout(seen, false);
        const Counter c = seen.get(peer);
        // About a quarter of the ops delete, and an empty text always gets an insert, which also
        // keeps the modulus below above zero. The text therefore grows by roughly half the op
        // count.
        if (len > 0 && rng() % 4 == 0) {
            const std::uint64_t pos = rng() % len;
            (void)t.remove(ID{peer, c}, ID{peer, c}, pos, 1, false);
            --len;
        } else {
            const std::uint64_t pos = rng() % (len + 1);
            (void)t.insert(IdFull{peer, lamport, c}, pos, RichtextChunk::text(arena, arena + 1));
            ++arena;
            ++len;
        }
        ++lamport;
        seen.set(peer, c + 1);
    }
    slot->late = seen;
    return *slot;
}

void BM_TrackerCheckoutBackAndForth(benchmark::State& state) {
    CheckoutHistory& h = history(static_cast<std::size_t>(state.range(0)));
    // Read after the history exists, so building it is not counted.
    std::uint64_t before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        h.tracker.checkout(h.early, false);
        // Ending at the late version gives the next pass, and the next run on the shared history,
        // the same starting point.
        h.tracker.checkout(h.late, false);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["allocs_per_checkout"] =
        static_cast<double>(kestrova::bench::allocation_count() - before) / static_cast<double>(state.iterations() * 2);
    state.counters["spans"] = static_cast<double>(count_spans(h.tracker));
}
BENCHMARK(BM_TrackerCheckoutBackAndForth)->ArgName("history_ops")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
