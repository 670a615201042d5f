// The text state on the editing paths: typing, random edits on large texts, the
// recorded paper-typing trace applied as the text handler will, the payload writer and
// reader, and the two paths of diff application.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "editing_traces.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/document/arena/str_arena.hpp"
#include "vesk/history/codec/compact.hpp"

namespace {

using namespace vesk;

// The benchmarks here build and edit a single text container, so one fixed index serves all of
// their states.
const ContainerIdx kIdx = ContainerIdx::from_index_and_type(1, ContainerType::Text);

// Built on the first call; later calls only copy the shared pointer, so the states made here share
// one table.
std::shared_ptr<const StyleConfigTable> config() {
    static auto c = std::make_shared<const StyleConfigTable>(StyleConfigTable::built_in());
    return c;
}

// A text being edited the way the text handler edits it: text stored in the arena,
// the position resolved, then one local op.
struct Editor {
    StrArena arena;
    RichtextState state = RichtextState::new_empty(kIdx, config());
    PeerID peer = 1;
    // Next unused id counter for `peer`. Whoever changes `peer` decides whether it restarts or
    // runs on.
    Counter counter = 0;
    Lamport lamport = 0;

    // Turns a position into an op in three steps: the text goes into the arena, the position
    // becomes an entity index in the current tree, and the op refers to both. The index holds only
    // until the state next changes, so it is resolved afresh for each insert.
    void insert(std::uint64_t pos, PositionKind kind, std::string_view text) {
        auto stored = arena.alloc(text);
        auto [entity, cursor] = state.loaded().insert_entity_index(pos, kind);
        // The length counts Unicode scalars, not bytes: "€" is three bytes in UTF-8 but takes one
        // id.
        const std::uint32_t n = stored->unicode_end - stored->unicode_start;
        ListOp::InsertText ins{stored->slice, stored->unicode_start, n, static_cast<std::uint32_t>(entity)};
        (void)state.apply_local_op(OpContent(std::move(ins)), IdFull{peer, lamport, counter});
        // Each inserted scalar uses up one id. Inserting "abc" at counter 5 takes 5, 6 and 7, and
        // the next op starts at 8.
        counter += static_cast<Counter>(n);
        lamport += n;
    }
    // A range can cover text from several inserts, so it is split into pieces, and each piece
    // becomes its own delete op naming the id its text starts at.
    void remove(std::uint64_t pos, std::uint64_t len, PositionKind kind) {
        auto pieces = state.loaded().text_pieces(pos, len, kind);
        // The entity ranges were all resolved before the first delete, so they are applied from
        // the back. With pieces 2..5 and 7..9, deleting 2..5 first would move the second one to
        // 4..6 and its stored range would hit the wrong text.
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            ListOp::Delete del{DeleteSpanWithId{it->id_start,
                                                DeleteSpan{static_cast<std::int64_t>(it->entity_start),
                                                           static_cast<std::int64_t>(it->entity_end - it->entity_start)}}};
            (void)state.apply_local_op(OpContent(std::move(del)), IdFull{peer, lamport, counter});
            counter += 1;
            lamport += 1;
        }
    }
};

// Types n characters one op at a time, either into an empty text (second argument 0) or inside a
// 1000-character text (1).
void BM_typing(benchmark::State& st) {
    const auto n = static_cast<std::uint64_t>(st.range(0));
    const bool middle = st.range(1) != 0;
    double allocs_after_warmup = 0;
    std::uint64_t chunks = 0;
    for (auto _ : st) {
        st.PauseTiming();
        Editor e;
        if (middle) e.insert(0, PositionKind::Unicode, std::string(1000, 'x'));
        // The typed text gets another peer than the seed, so its ids can't continue the seed's
        // run.
        e.peer = 2;
        const std::uint64_t base = middle ? 500 : e.state.loaded().len(PositionKind::Unicode);
        st.ResumeTiming();
        std::uint64_t allocs_at = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            // The first 1000 characters are warm-up. With n = 1000 this index is never reached and
            // the baseline stays 0, which is why the sum below is guarded by n > 1000; with n =
            // 10000 the difference is divided by 9000.
            if (i == 1000) allocs_at = kestrova::bench::allocation_count();
            e.insert(base + i, PositionKind::Unicode, "a");
        }
        st.PauseTiming();
        if (n > 1000) {
            allocs_after_warmup += static_cast<double>(kestrova::bench::allocation_count() - allocs_at) / static_cast<double>(n - 1000);
        }
        chunks = e.state.loaded().tree().leaf_count();
        // The editor is destroyed at the end of the loop body, after this call, so its teardown
        // counts as measured time.
        st.ResumeTiming();
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * n));
    // kIsRate divides the count by the time and kInvert turns the result over, which gives seconds
    // per character: 100000 characters in 5 ms give 5e-8, or 50 ns.
    st.counters["ns_per_char"] = benchmark::Counter(static_cast<double>(st.iterations() * n),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["allocs_per_char_after_1k"] = allocs_after_warmup / static_cast<double>(st.iterations());
    st.counters["elements"] = static_cast<double>(chunks);
}
BENCHMARK(BM_typing)->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

// Entries of one to four UTF-8 bytes. The emoji also takes two UTF-16 units where the others take
// one, so Unicode and UTF-16 positions drift apart.
const char* kMixed[] = {"a", "b", "é", "€", "中", "😀", "ß", " "};

std::string random_text(std::mt19937_64& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kMixed[rng() % std::size(kMixed)];
    return s;
}

// A text of `chunks` chunks of mixed scripts by two alternating peers (no merging).
RichtextState chunked_state(std::uint64_t chunks, std::mt19937_64& rng) {
    // This arena is destroyed on return while the chunks go on using their slices, so the function
    // depends on a slice keeping its bytes alive by itself.
    StrArena arena;
    std::vector<RichtextElement> els;
    els.reserve(chunks);
    for (std::uint64_t i = 0; i < chunks; ++i) {
        auto stored = arena.alloc(random_text(rng, 4));
        // Each chunk holds four scalars, so ids advance by four: chunk 3 belongs to peer 2 and
        // covers counters 12 to 15. Neighbours differ in peer, which keeps them apart.
        els.emplace_back(TextChunk::make(stored->slice, IdFull{1 + i % 2, static_cast<Lamport>(4 * i),
                                                                 static_cast<Counter>(4 * i)}));
    }
    RichtextState s = RichtextState::new_empty(kIdx, config());
    s.loaded() = RichtextChunkTree::from_elements(std::move(els));
    return s;
}

// Runs one random insert or delete per iteration on the same editor, so edits pile up over the
// whole run.
void random_edits(benchmark::State& st, Editor& e, std::mt19937_64& rng) {
    std::uint64_t ops = 0;
    for (auto _ : st) {
        const PositionKind kind = rng() % 2 ? PositionKind::Unicode : PositionKind::Utf16;
        RichtextChunkTree& t = e.state.loaded();
        const std::uint64_t ulen = t.len(PositionKind::Unicode);
        // The + 1 lets the end of the text be chosen and avoids a modulo by zero when the text is
        // empty.
        const std::uint64_t u = rng() % (ulen + 1);
        // A scalar boundary in the chosen kind.
        const std::uint64_t pos =
            kind == PositionKind::Unicode ? u : t.cursor_index(t.query(u, PositionKind::Unicode)->cursor, kind);
        // The length check keeps `ulen - n` from wrapping, as n is at most 8. The position
        // conversion above has already run for deletes too, though they use only `u`, so its cost
        // is part of both kinds of op.
        if (rng() % 2 && ulen > 16) {
            const std::uint64_t n = 1 + rng() % 8;
            // Moves the start back so that the whole range fits: with ulen 100, u 98 and n 5 the
            // delete starts at 95.
            e.remove(std::min(u, ulen - n), n, PositionKind::Unicode);
        } else {
            // Inserts add 1 to 8 scalars and deletes take 1 to 8, so a large text keeps roughly
            // its size during the run.
            e.insert(pos, kind, random_text(rng, 1 + static_cast<int>(rng() % 8)));
        }
        ++ops;
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(ops));
    st.counters["ns_per_op"] =
        benchmark::Counter(static_cast<double>(ops), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_random_edits(benchmark::State& st) {
    std::mt19937_64 rng(42);
    Editor e;
    e.state = chunked_state(static_cast<std::uint64_t>(st.range(0)), rng);
    // The prepared chunks use peers 1 and 2 with counters from 0, and this editor also counts from
    // 0. A third peer keeps the new ids from colliding with them.
    e.peer = 9;
    random_edits(st, e, rng);
}
// The argument counts chunks, so the largest text has four million scalars. The iteration count is
// fixed because the text changes with each edit; every size then sees the same number of edits.
BENCHMARK(BM_random_edits)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(100000);

void BM_non_ascii_run(benchmark::State& st) {
    std::mt19937_64 rng(7);
    Editor e;
    std::string run;
    run.reserve(static_cast<std::size_t>(st.range(0)) * 3);
    for (std::int64_t i = 0; i < st.range(0); ++i) run += "€";
    // The whole run goes in as a single op, so the edits start from one long stretch of three-byte
    // scalars.
    e.insert(0, PositionKind::Unicode, run);
    e.peer = 9;
    random_edits(st, e, rng);
}
BENCHMARK(BM_non_ascii_run)->Arg(10000)->Arg(1000000)->Iterations(100000);

// --- the paper-typing trace ---

struct TraceEdit {
    // Scalar offset in the text as the preceding edits left it, so edits are only valid in their
    // recorded order.
    std::uint32_t pos = 0;
    std::uint32_t del = 0;
    std::string ins;
};
struct Trace {
    std::vector<TraceEdit> edits;
    std::string end_content;
};

const Trace& paper() {
    static const Trace trace = [] {
        Trace t;
        std::error_code ec;
        // With the error code overload a missing directory yields no entries instead of throwing.
        // The trace then stays empty, which the benchmarks check before they run.
        for (const auto& entry : std::filesystem::directory_iterator(bench::editing_trace_dir(), ec)) {
            if (entry.path().filename().string().find("paper") == std::string::npos) continue;
            auto doc = ve_core::json::parse_value(bench::gunzip_file(entry.path()));
            if (!doc.has_value()) break;
            if (const auto* end = doc->find("endContent")) t.end_content = end->as_string();
            const auto* txns = doc->find("txns");
            if (txns == nullptr) break;
            for (const auto& txn : txns->as_array()) {
                const auto* patches = txn.find("patches");
                if (patches == nullptr) continue;
                for (const auto& p : patches->as_array()) {
                    // A patch is an array of position, deleted count and inserted text.
                    const auto& a = p.as_array();
                    t.edits.push_back(TraceEdit{static_cast<std::uint32_t>(a[0].as_number().u64()),
                                                static_cast<std::uint32_t>(a[1].as_number().u64()), a[2].as_string().str()});
                }
            }
            break;
        }
        return t;
    }();
    return trace;
}

void replay(Editor& e, const Trace& t) {
    for (const TraceEdit& x : t.edits) {
        // The delete goes first and the insert uses the same position, so a patch of 5, 2, "x"
        // replaces the two scalars at 5 with "x".
        if (x.del > 0) e.remove(x.pos, x.del, PositionKind::Unicode);
        if (!x.ins.empty()) e.insert(x.pos, PositionKind::Unicode, x.ins);
    }
}

void BM_paper_trace_state(benchmark::State& st) {
    const Trace& t = paper();
    if (t.edits.empty()) {
        st.SkipWithError("paper trace not found");
        return;
    }
    std::uint64_t chunks = 0;
    bool same = false;
    for (auto _ : st) {
        Editor e;
        replay(e, t);
        st.PauseTiming();
        // The UTF-8 check comes first, so a value is built only from valid text. The comparison
        // runs with the timer paused.
        same = ve_core::utf8::is_valid(t.end_content) && e.state.get_value() == VeskValue::string(t.end_content);
        chunks = e.state.loaded().tree().leaf_count();
        st.ResumeTiming();
    }
    // A replay that ends in the wrong text is reported as an error, so its time can't pass for a
    // result.
    if (!same) st.SkipWithError("final text differs from endContent");
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * t.edits.size()));
    st.counters["edits"] = static_cast<double>(t.edits.size());
    st.counters["ns_per_edit"] = benchmark::Counter(static_cast<double>(st.iterations() * t.edits.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["chunks"] = static_cast<double>(chunks);
    st.counters["element_bytes"] = static_cast<double>(sizeof(RichtextElement));
    st.counters["leaf_slot_bytes"] = static_cast<double>(sizeof(RichtextChunkTree::Tree::Leaf));
}
BENCHMARK(BM_paper_trace_state)->Unit(benchmark::kMillisecond);

// --- payload ---

struct PayloadParts {
    ByteVec bytes;
    std::size_t text = 0;
    std::size_t peers = 0;
    std::size_t table = 0;
};

// Writes the payload and walks it with a reader to measure its three parts. Each size is a
// difference in remaining bytes: of 100 bytes, 90 left after the text and 73 after the peers give
// 10, 17 and 73.
PayloadParts payload_of(RichtextState& s) {
    PayloadParts p;
    s.write_snapshot(p.bytes);
    compact::Reader r(p.bytes);
    // Read only to move past the text field; its size includes the length prefix.
    auto text = r.bytes();
    p.text = p.bytes.size() - r.remaining();
    // The peer count is followed by eight bytes per peer. The count is dereferenced unchecked,
    // since the payload was written just above.
    auto n = r.u64();
    (void)r.take(*n * 8);
    p.peers = p.bytes.size() - r.remaining() - p.text;
    p.table = r.remaining();
    (void)text;
    return p;
}

void BM_text_payload(benchmark::State& st) {
    const Trace& t = paper();
    if (t.edits.empty()) {
        st.SkipWithError("paper trace not found");
        return;
    }
    const int copies = static_cast<int>(st.range(0));
    Editor e;
    for (int i = 0; i < copies; ++i) {
        // Each copy gets its own peer with counters from 0, while the lamport keeps rising across
        // copies.
        e.peer = static_cast<PeerID>(1 + i);
        e.counter = 0;
        Editor one;
        replay(one, t);
        std::string text;
        one.state.write_text(text);
        e.insert(e.state.loaded().len(PositionKind::Unicode), PositionKind::Unicode, text);
    }
    // The loop inserts only final texts, each as one op. For a single copy that result is replaced
    // by a real replay, so the payload has the chunks that the editing itself produced.
    if (copies == 1) {
        e = Editor();
        replay(e, t);
    }
    PayloadParts parts = payload_of(e.state);
    const std::string text = [&] {
        std::string s;
        e.state.write_text(s);
        return s;
    }();
    VeskValue value = VeskValue::string(text);
    for (auto _ : st) {
        // The reader takes the text as a value and the payload from behind its text field, so only
        // the peer and chunk tables are passed as bytes.
        auto s = RichtextState::from_snapshot(kIdx, value, ByteSpan(parts.bytes.data() + parts.text,
                                                                     parts.bytes.size() - parts.text), config());
        benchmark::DoNotOptimize(s->get_value());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
    st.counters["payload_bytes"] = static_cast<double>(parts.bytes.size());
    st.counters["text_field"] = static_cast<double>(parts.text);
    st.counters["peer_table"] = static_cast<double>(parts.peers);
    st.counters["chunk_table"] = static_cast<double>(parts.table);
    st.counters["chunks"] = static_cast<double>(e.state.loaded().tree().leaf_count());
}
BENCHMARK(BM_text_payload)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_text_payload_write(benchmark::State& st) {
    const Trace& t = paper();
    if (t.edits.empty()) {
        st.SkipWithError("paper trace not found");
        return;
    }
    Editor e;
    replay(e, t);
    std::size_t size = 0;
    for (auto _ : st) {
        // A fresh buffer per iteration makes its growth part of the measured cost.
        ByteVec out;
        e.state.write_snapshot(out);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * size));
}
BENCHMARK(BM_text_payload_write)->Unit(benchmark::kMillisecond);

// --- diff application paths ---

void BM_apply_diff_paths(benchmark::State& st) {
    const bool rebuild = st.range(0) != 0;
    StrArena arena;
    auto base = arena.alloc(std::string(100000, 'a'));
    RichtextRawDelta diff;
    // Ten thousand rounds of keeping ten characters and inserting one walk the whole base text and
    // put an insert at each chunk boundary.
    for (int i = 0; i < 10000; ++i) {
        auto one = arena.alloc("b");
        diff.push_retain(10, EmptyAttr{});
        diff.push_insert(RichtextElement(TextChunk::make(one->slice, IdFull{5, static_cast<Lamport>(i), i})), EmptyAttr{});
    }
    bool chosen = false;
    for (auto _ : st) {
        // Applying the diff changes the tree, so each iteration builds a new one outside the
        // timing; the diff itself is reused.
        st.PauseTiming();
        // A text of many chunks (one per 10 characters) so the tree has many nodes.
        std::vector<RichtextElement> els;
        for (int i = 0; i < 10000; ++i) {
            els.emplace_back(TextChunk::make(base->slice.slice(static_cast<std::size_t>(i) * 10,
                                                               static_cast<std::size_t>(i) * 10 + 10),
                                             IdFull{static_cast<PeerID>(1 + i % 2), 0, i * 10}));
        }
        RichtextChunkTree tree = RichtextChunkTree::from_elements(std::move(els));
        // The rule's answer is only reported as a counter. The benchmark argument picks the path,
        // so both can be timed on the same input.
        chosen = should_rebuild(tree, diff);
        st.ResumeTiming();
        if (rebuild) {
            apply_diff(tree, diff);
        } else {
            apply_diff_item_by_item(tree, diff);
        }
    }
    st.counters["rule_chooses_rebuild"] = chosen ? 1 : 0;
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * 10000));
}
BENCHMARK(BM_apply_diff_paths)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
