// The diff calculation between versions: merging two peers' concurrent edits of a
// text, a list and a map (Import), a checkout 10^3 ops apart on a recorded editing
// trace with a calculator that already covers the ancestor, and the map calculator's
// Checkout lookup over many keys. Reports ns per fed op and allocations per fed op.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "editing_traces.hpp"
#include "ve_core/json/value.hpp"
#include "vesk/history/diff_calc/calc_map.hpp"
#include "vesk/history/diff_calc/diff_calculator.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace {

using namespace vesk;

struct Doc {
    std::shared_ptr<DocArena> arena = std::make_shared<DocArena>();
    std::unique_ptr<OpLog> log = OpLog::make(arena, DocConfig{});
    ContainerIdx text = *arena->id_to_idx(ContainerID::root(InternalString("text"), ContainerType::Text));
    ContainerIdx list = *arena->id_to_idx(ContainerID::root(InternalString("list"), ContainerType::List));
    ContainerIdx map = *arena->id_to_idx(ContainerID::root(InternalString("map"), ContainerType::Map));

    // One change of `ops` (counters assigned from `first`) on `deps`.
    ID commit(PeerID peer, Counter first, Lamport lamport, Frontiers deps, std::vector<CrdtOp> ops) {
        CrdtChange c;
        c.id = ID{peer, first};
        c.lamport = lamport;
        c.deps = std::move(deps);
        Counter at = first;
        for (CrdtOp& op : ops) {
            op.counter = at;
            at += static_cast<Counter>(op.atom_len());
            c.push_op(std::move(op));
        }
        (void)log->insert_new_change(std::move(c), false);
        return ID{peer, at - 1};
    }
    CrdtOp text_insert(std::uint32_t pos, std::string_view s) {
        auto stored = arena->alloc_str(s);
        return CrdtOp(0, text, ListOp::InsertText{stored->slice, stored->unicode_start,
                                                  stored->unicode_end - stored->unicode_start, pos});
    }
};

VersionVector vv_of(OpLog& log, const Frontiers& f) { return log.oplog_frontiers_to_vv(f).value_or(VersionVector()); }

// Two peers each make `n` edits from the empty version: a character typed into the
// text, a value into the list or a write of one of 10^3 map keys, in turn. Text and
// list are typed at a cursor that moves on with each edit and jumps to a random place
// every `jump` edits: 192 (64 characters) as people type, or 1 for uniformly random
// positions, where nearly every insertion lands among the other peer's spans.
void BM_DiffMergeTwoPeers(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto jump = static_cast<std::uint32_t>(state.range(1));
    Doc d;
    std::mt19937_64 rng(7);
    ID heads[2]{};
    for (PeerID p = 1; p <= 2; ++p) {
        std::uint32_t text_len = 0;
        std::uint32_t list_len = 0;
        std::uint32_t text_cursor = 0;
        std::uint32_t list_cursor = 0;
        Frontiers deps;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::vector<CrdtOp> ops;
            if (i % jump == 0) {
                text_cursor = static_cast<std::uint32_t>(rng() % (text_len + 1));
                list_cursor = static_cast<std::uint32_t>(rng() % (list_len + 1));
            }
            switch (i % 3) {
                case 0: ops.push_back(d.text_insert(text_cursor++, "x")); ++text_len; break;
                case 1: {
                    auto range = d.arena->alloc_values(VeskValueList{VeskValue(static_cast<std::int64_t>(i))});
                    ops.emplace_back(0, d.list, ListOp::Insert{*range, list_cursor++});
                    ++list_len;
                    break;
                }
                default:
                    ops.emplace_back(0, d.map, MapKeySet{InternalString("k" + std::to_string(rng() % 1000)),
                                                         VeskValue(static_cast<std::int64_t>(i))});
            }
            heads[p - 1] = d.commit(p, static_cast<Counter>(i), i, deps, std::move(ops));
            deps = Frontiers(heads[p - 1]);
        }
    }
    const Frontiers from(heads[0]);
    const Frontiers to = Frontiers::from_ids(std::vector<ID>{heads[0], heads[1]});
    const VersionVector from_vv = vv_of(*d.log, from);
    const VersionVector to_vv = vv_of(*d.log, to);
    std::uint64_t allocs = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        const std::uint64_t before = kestrova::bench::allocation_count();
        DiffCalculator calc(RetainMode::Once);
        auto r = calc.diff_calc_checkout(*d.log, from_vv, from, to_vv, to);
        allocs += kestrova::bench::allocation_count() - before;
        entries = r.has_value() ? r->entries.size() : 0;
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
    state.counters["fed_ops"] = n;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["allocs_per_op"] = static_cast<double>(allocs) / (static_cast<double>(n) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DiffMergeTwoPeers)
    ->ArgNames({"edits", "jump"})
    ->ArgsProduct({{1000, 10000}, {192, 1}})
    ->Unit(benchmark::kMillisecond);

using Edit = bench::TraceEdit;
using bench::paper_trace;

// The ids of a text's characters in order, in blocks, so that edits cost the square
// root of the length rather than the length.
class IdSequence {
public:
    void insert(std::size_t pos, ID first, std::size_t n) {
        auto [b, off] = locate(pos);
        std::vector<ID> add;
        for (std::size_t k = 0; k < n; ++k) add.push_back(ID{first.peer, first.counter + static_cast<Counter>(k)});
        blocks_[b].insert(blocks_[b].begin() + static_cast<std::ptrdiff_t>(off), add.begin(), add.end());
        if (blocks_[b].size() > 1024) {
            std::vector<ID> tail(blocks_[b].begin() + 512, blocks_[b].end());
            blocks_[b].resize(512);
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(tail));
        }
    }
    ID at(std::size_t pos) {
        auto [b, off] = locate(pos);
        return blocks_[b][off];
    }
    void erase(std::size_t pos) {
        auto [b, off] = locate(pos);
        blocks_[b].erase(blocks_[b].begin() + static_cast<std::ptrdiff_t>(off));
        if (blocks_[b].empty() && blocks_.size() > 1) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    }

private:
    std::pair<std::size_t, std::size_t> locate(std::size_t pos) {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (pos <= blocks_[b].size() && (pos < blocks_[b].size() || b + 1 == blocks_.size())) return {b, pos};
            pos -= blocks_[b].size();
        }
        return {blocks_.size() - 1, blocks_.back().size()};
    }
    std::vector<std::vector<ID>> blocks_{std::vector<ID>{}};
};

std::uint32_t scalar_count(const std::string& s) {
    std::uint32_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// The first `n` edits of the trace as one peer's changes; the ids after each edit.
// A deletion names the first character it removes; one whose characters do not carry
// consecutive ids is written as one op per run of consecutive ids.
std::unique_ptr<Doc> trace_history(std::size_t n, std::vector<ID>& after) {
    auto d = std::make_unique<Doc>();
    const auto& edits = paper_trace();
    IdSequence ids;
    Counter c = 0;
    Frontiers deps;
    for (std::size_t i = 0; i < n; ++i) {
        const Edit& e = edits[i];
        std::vector<CrdtOp> ops;
        Counter next = c;
        std::uint32_t left = e.del;
        while (left > 0) {
            const ID first = ids.at(e.pos);
            std::uint32_t run = 1;
            ids.erase(e.pos);
            while (run < left && ids.at(e.pos) == ID{first.peer, first.counter + static_cast<Counter>(run)}) {
                ids.erase(e.pos);
                ++run;
            }
            ops.emplace_back(0, d->text,
                             ListOp::Delete{DeleteSpanWithId{first, DeleteSpan{e.pos, static_cast<std::int64_t>(run)}}});
            left -= run;
            next += static_cast<Counter>(run);
        }
        if (!e.ins.empty()) {
            ops.push_back(d->text_insert(e.pos, e.ins));
            ids.insert(e.pos, ID{1, next}, scalar_count(e.ins));
        }
        if (ops.empty()) continue;
        const ID last = d->commit(1, c, static_cast<Lamport>(c), deps, std::move(ops));
        c = last.counter + 1;
        deps = Frontiers(last);
        after.push_back(last);
    }
    return d;
}

// Checkout back and forth between the last version and the one 10^3 edits earlier;
// the calculator keeps its tracker, which covers their common ancestor.
void BM_DiffCheckoutOnTrace(benchmark::State& state) {
    const auto& edits = paper_trace();
    if (edits.empty()) {
        state.SkipWithError("paper trace not found");
        return;
    }
    const std::size_t n = state.range(0) == 0 ? edits.size() : edits.size() / static_cast<std::size_t>(state.range(0));
    std::vector<ID> after;
    auto d = trace_history(n, after);
    const Frontiers late(after.back());
    const Frontiers early(after[after.size() - 1001]);
    const VersionVector late_vv = vv_of(*d->log, late);
    const VersionVector early_vv = vv_of(*d->log, early);
    DiffCalculator calc(RetainMode::Retained);
    auto warm = calc.diff_calc_checkout(*d->log, late_vv, late, early_vv, early);
    if (!warm.has_value()) {
        state.SkipWithError(("diff failed: " + warm.error().debug()).c_str());
        return;
    }
    (void)calc.diff_calc_checkout(*d->log, early_vv, early, late_vv, late);
    const std::int64_t fed = late_vv.get(1) - early_vv.get(1);
    bool back = true;
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t before = kestrova::bench::allocation_count();
        auto r = back ? calc.diff_calc_checkout(*d->log, late_vv, late, early_vv, early)
                      : calc.diff_calc_checkout(*d->log, early_vv, early, late_vv, late);
        allocs += kestrova::bench::allocation_count() - before;
        if (!r.has_value()) {
            state.SkipWithError(("diff failed: " + r.error().debug()).c_str());
            break;
        }
        back = !back;
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * fed);
    state.counters["history_edits"] = static_cast<double>(n);
    state.counters["fed_ops"] = static_cast<double>(fed);
    state.counters["allocs_per_op"] = static_cast<double>(allocs) / (static_cast<double>(fed) * static_cast<double>(state.iterations()));
}
// 0: the whole trace; 2: its first half.
BENCHMARK(BM_DiffCheckoutOnTrace)->ArgName("divisor")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The map calculator's Checkout lookup: `keys` keys written 10 times each, diffed
// between the version after the 5th round of writes and the last version.
void BM_MapCheckoutLookup(benchmark::State& state) {
    const auto keys = static_cast<std::uint32_t>(state.range(0));
    Doc d;
    std::vector<InternalString> names;
    names.reserve(keys);
    for (std::uint32_t k = 0; k < keys; ++k) names.emplace_back("key-" + std::to_string(k));
    Counter c = 0;
    Frontiers deps;
    Frontiers middle;
    for (int round = 0; round < 10; ++round) {
        for (std::uint32_t k = 0; k < keys; k += 1000) {
            std::vector<CrdtOp> ops;
            for (std::uint32_t j = k; j < std::min(keys, k + 1000); ++j) {
                ops.emplace_back(0, d.map, MapKeySet{names[j], VeskValue(static_cast<std::int64_t>(round))});
            }
            const ID last = d.commit(1, c, static_cast<Lamport>(c), deps, std::move(ops));
            c = last.counter + 1;
            deps = Frontiers(last);
        }
        if (round == 4) middle = deps;
    }
    const VersionVector from_vv = vv_of(*d.log, middle);
    const VersionVector to_vv = vv_of(*d.log, deps);
    const DiffCalcVersionInfo info{from_vv, to_vv, middle, deps};
    const NoteNewContainer note = [](const ContainerID&) -> Result<void> { return {}; };
    {
        auto cache = d.log->history_cache().lock();
        (void)cache->ensure_all_caches(cache_reader(*d.log));
    }
    std::size_t changed = 0;
    for (auto _ : state) {
        MapCalc calc;
        (void)calc.begin_pass(*d.log, VersionVector(), DiffMode::Checkout);
        auto r = calc.compute_diff(d.map, *d.log, info, note);
        changed = r.has_value() ? r->first.as_map()->updated.size() : 0;
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * keys);
    state.counters["keys"] = keys;
    state.counters["changed_keys"] = static_cast<double>(changed);
}
BENCHMARK(BM_MapCheckoutLookup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
