// The change store: one peer typing a recorded editing trace through insertion and the
// merge interval, the block codec (encode, full decode, header only), saving after a
// small change and opening a saved history, and the saved size of the trace's history.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "editing_traces.hpp"
#include "ve_core/json/value.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/encoding/block.hpp"
#include "vesk/history/store/change_store.hpp"

namespace {

using namespace vesk;

// Exercises ChangeStore and its block codec with histories made by one local peer. typing_edits()
// turns a recorded trace into edits with explicit character ids, and type_edits() feeds them to a
// store as changes with consecutive counters. codec_blocks() prepares synthetic blocks, both as
// changes and as bytes, for the encode, decode and header benchmarks. build_history() makes
// changes that stay separate, for the export and reopen benchmarks. In all of them a change begins
// at the counter where the previous one ended, and an arena holds the text that the ops refer to.
constexpr PeerID kPeer = 42;

// One op of an edit: a forward deletion run of counters [id, id + len) at pos, or text.
struct EditOp {
    bool is_delete = false;
    std::uint32_t pos = 0;
    // Counted in characters, not bytes; it is also the number of counters the op uses up.
    std::uint32_t len = 0;
    // For a deletion, the counter of the first character removed; for an insertion, the counter
    // given to its first character.
    Counter id = 0;
    std::string text;
};
using Edit = std::vector<EditOp>;

// The paper-typing trace as one peer's edits, with the ids of deleted characters
// tracked so that deletions name what they delete.
const std::vector<Edit>& typing_edits() {
    static const std::vector<Edit> edits = [] {
        std::vector<Edit> out;
        std::error_code ec;
        // With the error code overload a missing directory gives an empty loop instead of an
        // exception. The result is then empty, and the benchmarks that use it skip themselves.
        for (const auto& entry : std::filesystem::directory_iterator(bench::editing_trace_dir(), ec)) {
            if (entry.path().filename().string().find("paper") == std::string::npos) continue;
            auto doc = ve_core::json::parse_value(bench::gunzip_file(entry.path()));
            if (!doc.has_value()) break;
            const ve_core::json::Value* txns = doc->find("txns");
            if (txns == nullptr) break;
            // Mirrors the document: ids[i] is the counter under which the character now at
            // position i was inserted. Each patch must update it, or later deletions would name
            // the wrong characters.
            std::vector<Counter> ids;  // the counter of each character, in text order
            Counter next = 0;
            for (const auto& txn : txns->as_array()) {
                const ve_core::json::Value* patches = txn.find("patches");
                if (patches == nullptr) continue;
                for (const auto& p : patches->as_array()) {
                    const auto& a = p.as_array();
                    const auto pos = static_cast<std::uint32_t>(a[0].as_number().u64());
                    const auto del = static_cast<std::uint32_t>(a[1].as_number().u64());
                    const std::string text = a[2].as_string().str();
                    Edit e;
                    std::uint32_t k = 0;
                    while (k < del) {
                        // Extends the run while the ids stay consecutive. With ids 0 1 2 7 8,
                        // deleting four characters at position 1 gives two ops: ids 1-2, then ids
                        // 7-8.
                        std::uint32_t run = 1;
                        while (k + run < del && ids[pos + k + run] == ids[pos + k] + static_cast<Counter>(run)) ++run;
                        // Every run of the patch has the same pos, because once the earlier run is
                        // gone the next characters have moved up to it.
                        e.push_back(EditOp{true, pos, run, ids[pos + k], {}});
                        // Deletions use counters too, one per deleted character, so text inserted
                        // afterwards gets ids beyond them.
                        next += static_cast<Counter>(run);
                        k += run;
                    }
                    // Done after the loop, which indexes ids by the positions before the deletion.
                    ids.erase(ids.begin() + pos, ids.begin() + pos + del);
                    if (!text.empty()) {
                        std::uint32_t n = 0;
                        // Counts characters by skipping UTF-8 continuation bytes, those of the
                        // form 10xxxxxx. A two-byte letter therefore adds 1.
                        for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
                        std::vector<Counter> fresh(n);
                        for (std::uint32_t i = 0; i < n; ++i) fresh[i] = next + static_cast<Counter>(i);
                        ids.insert(ids.begin() + pos, fresh.begin(), fresh.end());
                        e.push_back(EditOp{false, pos, n, next, text});
                        next += static_cast<Counter>(n);
                    }
                    // A patch that deletes and inserts nothing still adds an empty edit;
                    // type_edits() passes over it.
                    out.push_back(std::move(e));
                }
            }
            break;
        }
        return out;
    }();
    return edits;
}

struct TypedHistory {
    // Must stay the first member: the initialisers of store and text below both use it, and
    // members are initialised in declaration order.
    std::shared_ptr<DocArena> arena = std::make_shared<DocArena>();
    ChangeStore store = ChangeStore::new_in_memory(arena, std::make_shared<std::atomic<std::int64_t>>(1000));
    ContainerIdx text = *arena->id_to_idx(ContainerID::root(InternalString("text"), ContainerType::Text));
    // The next free counter, one past the last op typed.
    Counter end = 0;
    std::uint64_t ops = 0;
};

// Types edits [0, n): one local change per edit, one second apart.
void type_edits(TypedHistory& h, const std::vector<Edit>& edits, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        CrdtChange c;
        c.id = ID{kPeer, h.end};
        // With a single peer and a linear history, the Lamport time can equal the counter.
        c.lamport = static_cast<Lamport>(h.end);
        // Depends on the last counter of the previous change. The very first change has no
        // predecessor and keeps empty dependencies.
        if (h.end > 0) c.deps = Frontiers(ID{kPeer, h.end - 1});
        c.timestamp = static_cast<std::int64_t>(i);
        for (const EditOp& op : edits[i]) {
            if (op.is_delete) {
                c.push_op(CrdtOp(h.end, h.text, OpContent(DeleteSpanWithId{ID{kPeer, op.id}, DeleteSpan{op.pos, op.len}})));
            } else {
                // The text goes into the arena and the op keeps a slice with its unicode range, so
                // the arena has to live as long as the history.
                auto stored = h.arena->alloc_str(op.text);
                c.push_op(CrdtOp(h.end, h.text,
                                 OpContent(ListOp::InsertText{stored->slice, stored->unicode_start,
                                                              stored->unicode_end - stored->unicode_start, op.pos})));
            }
            // Advanced after each op, so the next op in the same change starts right behind it. An
            // insert of 3 at counter 10 puts the next op at 13.
            h.end += static_cast<Counter>(op.len);
            ++h.ops;
        }
        if (c.ops.empty()) continue;
        h.store.insert_change(std::move(c), true, true);
    }
}

void BM_TypingTrace(benchmark::State& state) {
    const auto& edits = typing_edits();
    if (edits.empty()) {
        state.SkipWithError("paper trace not found");
        return;
    }
    // An argument of 0 means the whole trace; a larger one is capped at the number of edits
    // available.
    const std::size_t n = state.range(0) == 0 ? edits.size() : std::min<std::size_t>(edits.size(), state.range(0));
    std::uint64_t allocs = 0;
    std::size_t changes = 0, blocks = 0, stored_ops = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<TypedHistory>();
        state.ResumeTiming();
        const std::uint64_t before = kestrova::bench::allocation_count();
        type_edits(*h, edits, n);
        // Overwritten on each pass, so the counter reports the allocations of the last iteration
        // alone.
        allocs = kestrova::bench::allocation_count() - before;
        state.PauseTiming();
        changes = 0;
        stored_ops = 0;
        (void)h->store.for_each_change([&](const CrdtChange& c) {
            ++changes;
            stored_ops += c.ops.size();
        });
        blocks = h->store.loaded_block_count();
        // The history is destroyed while the clock is stopped, so tearing it down does not count
        // as typing.
        h.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["edits"] = static_cast<double>(n);
    state.counters["changes"] = static_cast<double>(changes);
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["ops"] = static_cast<double>(stored_ops);
    state.counters["allocs_per_edit"] = static_cast<double>(allocs) / static_cast<double>(n);
    // The inverted rate yields measured time divided by edits, over all iterations.
    state.counters["ns_per_edit"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TypingTrace)->Arg(25978)->Arg(0)->ArgName("edits")->Unit(benchmark::kMillisecond);

// The saved size of the whole trace's history.
void BM_TypingTraceHistoryBytes(benchmark::State& state) {
    const auto& edits = typing_edits();
    if (edits.empty()) {
        state.SkipWithError("paper trace not found");
        return;
    }
    TypedHistory h;
    type_edits(h, edits, edits.size());
    // The version vector holds the end of the range, exclusive, while the frontier names the last
    // counter in use, end - 1.
    const VersionVector vv{{kPeer, h.end}};
    const Frontiers fr(ID{kPeer, h.end - 1});
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = h.store.export_all_blocks(vv, fr);
        bytes = out.has_value() ? out->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["history_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TypingTraceHistoryBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- block codec ---

struct CodecBlocks {
    // Kept beside the blocks because their ops refer to text and values stored in it, and encoding
    // needs it again.
    std::shared_ptr<DocArena> arena = std::make_shared<DocArena>();
    std::vector<std::vector<CrdtChange>> blocks;
    std::vector<ByteVec> encoded;
    std::size_t total_bytes = 0;
};

// 1,000 blocks of about 4 KiB: text runs, deletions, map writes and list inserts.
const CodecBlocks& codec_blocks() {
    static const CodecBlocks cb = [] {
        CodecBlocks out;
        DocArena& arena = *out.arena;
        const ContainerIdx text = *arena.id_to_idx(ContainerID::root(InternalString("text"), ContainerType::Text));
        const ContainerIdx map = *arena.id_to_idx(ContainerID::root(InternalString("clips"), ContainerType::Map));
        const ContainerIdx list = *arena.id_to_idx(ContainerID::root(InternalString("tracks"), ContainerType::List));
        Counter counter = 0;
        for (int b = 0; b < 1000; ++b) {
            std::vector<CrdtChange> changes;
            std::size_t estimate = 0;
            // Adds changes until the storage estimate reaches 3900, so the last one may carry the
            // block a little past that. The counter runs on from block to block.
            while (estimate < 3900) {
                CrdtChange c;
                c.id = ID{kPeer, counter};
                c.lamport = static_cast<Lamport>(counter);
                // The second dependency names another peer, so the headers carry more than a plain
                // chain. The second change starts at counter 36 and depends on 35 of this peer and
                // 12 of peer 7.
                if (counter > 0) c.deps = Frontiers::from_ids(std::vector<ID>{ID{kPeer, counter - 1}, ID{7, counter / 3}});
                c.timestamp = 1700000000 + counter / 10;
                auto s = arena.alloc_str("the quick brown fox jumps over ");
                // The length 31 is the character count of the literal above and must change with
                // it, as must the counter step below.
                c.push_op(CrdtOp(counter, text, OpContent(ListOp::InsertText{s->slice, s->unicode_start, 31,
                                                                               static_cast<std::uint32_t>(counter % 500)})));
                counter += 31;
                // Names characters from the text just inserted: in the first change the counter is
                // now 31, so the deletion targets ids 26 and 27.
                c.push_op(CrdtOp(counter, text, OpContent(DeleteSpanWithId{ID{kPeer, counter - 5}, DeleteSpan{3, 2}})));
                counter += 2;
                c.push_op(CrdtOp(counter, map, OpContent(MapKeySet{InternalString("name"), VeskValue::string("clip")})));
                counter += 1;
                auto r = arena.alloc_values(VeskValueList{VeskValue(std::int64_t{counter}), VeskValue(0.5)});
                c.push_op(CrdtOp(counter, list, OpContent(ListOp::Insert{*r, 0})));
                // Two values were inserted, so two counters are used. One whole change takes 31 +
                // 2 + 1 + 2 = 36.
                counter += 2;
                estimate += c.storage_estimate();
                changes.push_back(std::move(c));
            }
            // Encode before the move below, which empties changes.
            out.encoded.push_back(encode_change_block(changes, arena));
            out.total_bytes += out.encoded.back().size();
            out.blocks.push_back(std::move(changes));
        }
        return out;
    }();
    return cb;
}

void BM_BlockEncode(benchmark::State& state) {
    const CodecBlocks& cb = codec_blocks();
    for (auto _ : state) {
        for (const auto& b : cb.blocks) benchmark::DoNotOptimize(encode_change_block(b, *cb.arena));
    }
    // Throughput counts the encoded output, not the size of the changes in memory.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cb.total_bytes));
}
BENCHMARK(BM_BlockEncode)->Unit(benchmark::kMillisecond);

void BM_BlockDecode(benchmark::State& state) {
    const CodecBlocks& cb = codec_blocks();
    std::vector<SharedBytes> shared;
    // Wrapped once, outside the loop, so copying the bytes is not timed.
    for (const auto& e : cb.encoded) shared.emplace_back(e);
    std::uint64_t allocs = 0;
    std::size_t ops = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new arena for each pass keeps decoding from building on contents left by the pass
        // before.
        DocArena arena;
        std::vector<BlockBytes> blocks;
        for (const auto& s : shared) blocks.emplace_back(s);
        state.ResumeTiming();
        const std::uint64_t before = kestrova::bench::allocation_count();
        // Reset so that ops covers one pass, the same span as allocs; their ratio is then
        // allocations per decoded op.
        ops = 0;
        for (const auto& b : blocks) {
            auto changes = decode_change_block(b, arena);
            if (!changes.has_value()) {
                state.SkipWithError(changes.error().debug().c_str());
                return;
            }
            for (const auto& c : *changes) ops += c.ops.size();
            benchmark::DoNotOptimize(changes);
        }
        allocs = kestrova::bench::allocation_count() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cb.total_bytes));
    state.counters["blocks"] = 1000;
    state.counters["allocs_per_op"] = static_cast<double>(allocs) / static_cast<double>(ops);
}
BENCHMARK(BM_BlockDecode)->Unit(benchmark::kMillisecond);

void BM_BlockHeaderOnly(benchmark::State& state) {
    const CodecBlocks& cb = codec_blocks();
    for (auto _ : state) {
        for (const auto& e : cb.encoded) {
            auto rec = read_encoded_block(e);
            // Takes just the counts and header sections of the record, so the ops themselves are
            // not decoded.
            auto h = read_block_header(rec->counts, rec->header);
            benchmark::DoNotOptimize(h);
        }
    }
    // Uses the full block size although part of it is read, which makes the figure directly
    // comparable with BM_BlockDecode.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cb.total_bytes));
}
BENCHMARK(BM_BlockHeaderOnly)->Unit(benchmark::kMillisecond);

// --- save and open ---

struct SavedHistory {
    std::shared_ptr<DocArena> arena = std::make_shared<DocArena>();
    ChangeStore store = ChangeStore::new_in_memory(arena, std::make_shared<std::atomic<std::int64_t>>(1000));
    Counter end = 0;
};

// `n` changes of about 100 bytes each, none absorbed.
std::unique_ptr<SavedHistory> build_history(std::size_t n) {
    auto h = std::make_unique<SavedHistory>();
    const ContainerIdx text = *h->arena->id_to_idx(ContainerID::root(InternalString("text"), ContainerType::Text));
    const std::string chunk(96, 'x');
    for (std::size_t i = 0; i < n; ++i) {
        CrdtChange c;
        c.id = ID{kPeer, h->end};
        c.lamport = static_cast<Lamport>(h->end);
        if (h->end > 0) c.deps = Frontiers(ID{kPeer, h->end - 1});
        // Steps of 5000 exceed the store's interval of 1000, which keeps neighbouring changes from
        // merging. type_edits() steps by 1 and stays within it.
        c.timestamp = static_cast<std::int64_t>(i) * 5000;
        auto s = h->arena->alloc_str(chunk);
        // 96 is the length of chunk; the counter step below must match it.
        c.push_op(CrdtOp(h->end, text, OpContent(ListOp::InsertText{s->slice, s->unicode_start, 96,
                                                                      static_cast<std::uint32_t>(i % 1000)})));
        h->end += 96;
        h->store.insert_change(std::move(c), true, false);
    }
    return h;
}

// Exports a history, adds one change, then times a second export. Comparing the two times and the
// number of block encodes shows how much work a save repeats after a small edit. Setup and the
// first export run with the benchmark's clock stopped and are timed by hand.
void BM_SaveAfterOneChange(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    double first_ms = 0, second_ms = 0, fraction = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto h = build_history(n);
        // Taken before the extra change, as the divisor for the fraction of blocks encoded again.
        const std::size_t blocks = h->store.loaded_block_count();
        auto t0 = std::chrono::steady_clock::now();
        auto first = h->store.export_all_blocks(VersionVector{{kPeer, h->end}}, Frontiers(ID{kPeer, h->end - 1}));
        auto t1 = std::chrono::steady_clock::now();
        bytes = first->size();
        // One more change into the newest block.
        CrdtChange c;
        c.id = ID{kPeer, h->end};
        c.lamport = static_cast<Lamport>(h->end);
        c.deps = Frontiers(ID{kPeer, h->end - 1});
        // Far beyond the last timestamp of the history, 499,995,000 for 100,000 changes, so the
        // gap exceeds the interval and this change is not merged into the previous one.
        c.timestamp = 1LL << 40;
        const ContainerIdx text = *h->arena->id_to_idx(ContainerID::root(InternalString("text"), ContainerType::Text));
        auto s = h->arena->alloc_str("y");
        c.push_op(CrdtOp(h->end, text, OpContent(ListOp::InsertText{s->slice, s->unicode_start, 1, 0})));
        h->end += 1;
        h->store.insert_change(std::move(c), true, false);
        // Read after the first export, so the difference below covers the second export alone.
        const std::uint64_t encodes = block_encode_count();
        state.ResumeTiming();
        auto t2 = std::chrono::steady_clock::now();
        auto second = h->store.export_all_blocks(VersionVector{{kPeer, h->end}}, Frontiers(ID{kPeer, h->end - 1}));
        auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(second);
        state.PauseTiming();
        // With 1,000 blocks, for example, a single block encoded again would give 0.001.
        fraction = static_cast<double>(block_encode_count() - encodes) / static_cast<double>(blocks);
        first_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        second_ms = std::chrono::duration<double, std::milli>(t3 - t2).count();
        h.reset();
        state.ResumeTiming();
    }
    state.counters["changes"] = static_cast<double>(n);
    state.counters["export_bytes"] = static_cast<double>(bytes);
    state.counters["first_export_ms"] = first_ms;
    state.counters["second_export_ms"] = second_ms;
    state.counters["blocks_reencoded_fraction"] = fraction;
}
BENCHMARK(BM_SaveAfterOneChange)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Builds and exports the history once outside the loop, then times opening it from the same bytes.
void BM_OpenHistory(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto h = build_history(n);
    auto bytes = h->store.export_all_blocks(VersionVector{{kPeer, h->end}}, Frontiers(ID{kPeer, h->end - 1}));
    std::size_t loaded = 0;
    for (auto _ : state) {
        // A new arena for each pass, so opening does not reuse what an earlier pass stored.
        auto opened = ChangeStore::from_exported(*bytes, std::make_shared<DocArena>(),
                                                 std::make_shared<std::atomic<std::int64_t>>(1000));
        // Read straight after opening, before any query, so it shows how many blocks opening by
        // itself brings into memory.
        loaded = opened->first.loaded_block_count();
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
    state.counters["changes"] = static_cast<double>(n);
    state.counters["blocks_loaded_after"] = static_cast<double>(loaded);
}
BENCHMARK(BM_OpenHistory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
