// Movable list state: local inserts, moves, sets and position reads at 10^3–10^5
// elements (ns and allocations per operation), a history diff of 10^3 moves, and the
// payload written and read at 10^4 and 10^5 elements with as many dead items (MB/s,
// bytes per element).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "vesk/containers/movable_list/snapshot.hpp"
#include "vesk/history/change/list_op.hpp"

namespace {

using namespace vesk;

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(0, ContainerType::MovableList);
// The peer that builds the starting lists. Clock hands out ids of kPeer + 1, so ops made during a
// benchmark never share an id with the elements already present.
constexpr PeerID kPeer = 7;

// The least a DocHandle can be made from: BM_MovableApplyDiffMoves needs a handle for its
// DocAccess but has no real document, so there is nothing to do when the last handle goes.
class BenchDoc : public DocLifecycle {
protected:
    void on_last_handle_released() noexcept override {}
};

// n visible elements appended one op at a time by one peer; lamport = counter = index.
MovableListState sequential(std::size_t n) {
    MovableListState st(kIdx);
    for (std::size_t i = 0; i < n; ++i) {
        // One op per element, each inserted at the current end. Index and lamport agree, so the
        // element appended at position i is known as {kPeer, i}; BM_MovableSet depends on this to
        // name elements without looking them up.
        st.apply_local_op(RawOpContent(RawListInsert{VeskValueList{VeskValue(static_cast<std::int64_t>(i))}, i}),
                          IdFull{kPeer, static_cast<Lamport>(i), static_cast<Counter>(i)});
    }
    return st;
}

// n visible elements each followed by a dead item.
MovableListState with_dead(std::size_t n) {
    MovableListState st(kIdx);
    for (std::size_t i = 0; i < n; ++i) {
        // Each element takes two ids in a row: element 3 gets lamport and counter 6, the dead item
        // after it gets 7. Both ids inside the element name its own item, as for an element that
        // was never moved or set.
        const auto l = static_cast<Lamport>(2 * i);
        st.push_decoded_item(IdFull{kPeer, l, static_cast<Counter>(2 * i)},
                             std::pair<CompactIdLp, Element>(CompactIdLp(kPeer, l),
                                                             Element{VeskValue(static_cast<std::int64_t>(i)),
                                                                     IdLp{kPeer, l}, IdLp{kPeer, l}}));
        // An item without an element: it takes up a place among the op positions but is not
        // visible, so the list has 2n items and n visible elements.
        st.push_decoded_item(IdFull{kPeer, l + 1, static_cast<Counter>(2 * i + 1)}, std::nullopt);
    }
    return st;
}

// Source of ids for the ops a benchmark applies. The starting lamport must lie above those already
// in the list so that new ops count as later; the counter starts at 0 because the peer is new.
struct Clock {
    Lamport lamport;
    Counter counter = 0;
    // Returns the id as it was before the step and reserves `atoms` numbers: starting from lamport
    // 1000, the first call gives 1000 with counter 0, the next 1001 with counter 1.
    IdFull next(std::uint32_t atoms = 1) {
        IdFull id{kPeer + 1, lamport, counter};
        lamport += atoms;
        counter += static_cast<Counter>(atoms);
        return id;
    }
};

// Benchmarks pick visible elements, but ops address items with the dead ones counted in. In a list
// from with_dead, the visible element 3 is item 6. The result holds only until the next op changes
// the list.
std::uint64_t op_pos(const MovableListState& st, std::uint64_t user) {
    return *st.translate_index(user, ListIndexKind::User, ListIndexKind::Op);
}

// `before` is the allocation count taken ahead of the loop. At least one op is assumed, so a run
// without ops does not divide by zero.
void report_allocs(benchmark::State& state, std::uint64_t before, std::int64_t ops) {
    state.counters["allocs_per_op"] =
        static_cast<double>(kestrova::bench::allocation_count() - before) / static_cast<double>(std::max<std::int64_t>(ops, 1));
}

void BM_MovableInsertDeleteRandom(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    MovableListState st = sequential(n);
    Clock clock{static_cast<Lamport>(n)};
    std::mt19937_64 rng(1);
    std::int64_t ops = 0;
    const std::uint64_t allocs = kestrova::bench::allocation_count();
    for (auto _ : state) {
        // Adding 1 to the length allows an insert behind the last element.
        const std::uint64_t at = op_pos(st, rng() % (st.user_len() + 1));
        st.apply_local_op(RawOpContent(RawListInsert{VeskValueList{VeskValue(1)}, at}), clock.next());
        // Translated only after the insert, which has shifted positions and made the list one
        // longer. Each pair therefore ends at the visible length it began with, so the size stays
        // n however many iterations run.
        const auto del = static_cast<std::int64_t>(op_pos(st, rng() % st.user_len()));
        // Drawn once and kept, because the deletion carries the id in its span and is also applied
        // under it.
        const IdFull id = clock.next();
        st.apply_local_op(RawOpContent(OpContent(ListOp::Delete{DeleteSpanWithId{id.id(), DeleteSpan{del, 1}}})), id);
        ops += 2;
    }
    report_allocs(state, allocs, ops);
    state.SetItemsProcessed(ops);
}
BENCHMARK(BM_MovableInsertDeleteRandom)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_MovableMoveRandom(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    MovableListState st = sequential(n);
    Clock clock{static_cast<Lamport>(n)};
    std::mt19937_64 rng(2);
    std::int64_t ops = 0;
    const std::uint64_t allocs = kestrova::bench::allocation_count();
    for (auto _ : state) {
        // A move leaves the number of visible elements at n, so both draws remain valid for the
        // whole run.
        const std::uint64_t from = rng() % n;
        const std::uint64_t to = rng() % n;
        const std::uint64_t op_from = op_pos(st, from);
        // The element shown at `from`, found as a handler finds it: its item's element.
        const Element* e = st.element_at(from);
        // An op names an element by its lasting id, not by its place. The element's pos names the
        // item that shows it now, leaf_of finds that item in the list, and the item points back to
        // the element's id.
        const IdLp elem_id = st.list().leaf(*st.leaf_of(e->pos)).elem.pointed_by->to_idlp();
        st.apply_local_op(RawOpContent(OpContent(ListOp::Move{static_cast<std::uint32_t>(op_from), elem_id,
                                                              static_cast<std::uint32_t>(op_pos(st, to))})),
                          clock.next());
        ++ops;
    }
    report_allocs(state, allocs, ops);
    state.SetItemsProcessed(ops);
}
BENCHMARK(BM_MovableMoveRandom)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_MovableSet(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    MovableListState st = sequential(n);
    Clock clock{static_cast<Lamport>(n)};
    std::mt19937_64 rng(3);
    std::int64_t ops = 0;
    const std::uint64_t allocs = kestrova::bench::allocation_count();
    for (auto _ : state) {
        // Elements from sequential carry the lamports 0 to n - 1, so each draw names an existing
        // one.
        const IdLp elem{kPeer, static_cast<Lamport>(rng() % n)};
        // The value is the running op number, so no set writes the value its element already has,
        // except where a starting value happens to match.
        st.apply_local_op(RawOpContent(OpContent(ListOp::Set{elem, VeskValue(static_cast<std::int64_t>(ops))})),
                          clock.next());
        ++ops;
    }
    report_allocs(state, allocs, ops);
    state.SetItemsProcessed(ops);
}
BENCHMARK(BM_MovableSet)->Arg(1000)->Arg(10000)->Arg(100000);

// Second argument 0: n elements appended by one peer (the other ops' list); 1: the
// same with a dead item after each element, as a list that has seen moves.
void BM_MovableElementAt(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // Both lists have n visible elements and answer the same indices. The flag decides only
    // whether dead items lie between them.
    MovableListState st = state.range(1) != 0 ? with_dead(n) : sequential(n);
    std::mt19937_64 rng(4);
    std::int64_t ops = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(st.element_at(rng() % n));
        ++ops;
    }
    state.SetItemsProcessed(ops);
}
BENCHMARK(BM_MovableElementAt)->ArgsProduct({{1000, 10000, 100000}, {0, 1}});

void BM_MovableTranslateIndex(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // Uses the list with dead items because in one from sequential the visible index and the op
    // index are the same number.
    MovableListState st = with_dead(n);
    std::mt19937_64 rng(5);
    std::int64_t ops = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(st.translate_index(rng() % n, ListIndexKind::User, ListIndexKind::Op));
        ++ops;
    }
    state.SetItemsProcessed(ops);
}
BENCHMARK(BM_MovableTranslateIndex)->Arg(1000)->Arg(10000)->Arg(100000);

// A diff that moves 10^3 random elements, each onto a new item at a random place.
MovableListInnerDelta moves_diff(const MovableListState& st, std::mt19937_64& rng, Clock& clock) {
    // Places are drawn over all items, dead ones included, and the extra 1 allows the end of the
    // list.
    const std::uint64_t ops = st.op_len();
    std::vector<std::uint64_t> places;
    for (int i = 0; i < 1000; ++i) places.push_back(rng() % (ops + 1));
    // The delta is read from front to back and a retain can only move forward, so the places must
    // ascend.
    std::sort(places.begin(), places.end());
    MovableListInnerDelta diff;
    std::uint64_t at = 0;
    std::vector<IdLp> targets;
    for (std::uint64_t p : places) {
        // Places may repeat, and then no retain is written. For 3, 3 and 8 the delta is retain 3,
        // insert, insert, retain 5, insert. Inserted items do not advance `at`, since the places
        // count items of the old list.
        if (p > at) diff.list.push_back(MovableListRetain{p - at});
        at = p;
        const IdFull id = clock.next();
        diff.list.push_back(MovableListInsert{{id}});
        targets.push_back(id.idlp());
    }
    // Ids were handed out in ascending place; shuffling them breaks the link between an element's
    // rank and its new position.
    std::shuffle(targets.begin(), targets.end(), rng);
    std::vector<IdLp> elements;
    for (const auto& [id, e] : st.elements()) {
        elements.push_back(id.to_idlp());
        // A pool of 4,000 is enough to choose 1,000 from and keeps this step from growing with n.
        // The loop below needs at least as many elements as targets, which the registered sizes of
        // 10,000 and up provide.
        if (elements.size() >= 4000) break;
    }
    std::shuffle(elements.begin(), elements.end(), rng);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        ElementDelta d;
        // Each new item is given to exactly one element and each element appears once, so no
        // inserted item stays without an element. Only the position is set here.
        d.pos = targets[i];
        diff.elements[elements[i]] = d;
    }
    return diff;
}

void BM_MovableApplyDiffMoves(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    MovableListState st = sequential(n);
    auto lifecycle = std::make_shared<BenchDoc>();
    DocHandle handle = DocHandle::adopt(lifecycle);
    DocArena arena;
    // Holds a downgraded handle, so `handle` itself has to stay in scope for as long as the access
    // is used.
    DocAccess access{arena, handle.downgrade()};
    Clock clock{static_cast<Lamport>(n) + 10};
    std::mt19937_64 rng(6);
    std::int64_t diffs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Must be built from the current list each time, since its retains count the items present
        // now, and the previous diff has added some. Building it is kept off the clock.
        MovableListInnerDelta diff = moves_diff(st, rng, clock);
        state.ResumeTiming();
        auto event = st.apply_diff_and_convert(diff, access, DiffMode::Import);
        benchmark::DoNotOptimize(event);
        ++diffs;
    }
    state.SetItemsProcessed(diffs * 1000);
}
BENCHMARK(BM_MovableApplyDiffMoves)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MovableWriteSnapshot(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    MovableListState st = with_dead(n);
    std::int64_t bytes = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        // A new buffer in each iteration, so its growth is part of the write time.
        ByteVec out;
        st.write_snapshot(out);
        size = out.size();
        bytes += static_cast<std::int64_t>(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
    // Per visible element: the bytes of the dead item that follows each element are included.
    state.counters["bytes_per_element"] = static_cast<double>(size) / static_cast<double>(n);
}
BENCHMARK(BM_MovableWriteSnapshot)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_MovableFromSnapshot(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ByteVec bytes;
    with_dead(n).write_snapshot(bytes);
    std::int64_t total = 0;
    for (auto _ : state) {
        // The payload starts with the values. The second part of the result says how many bytes
        // they took, and the rest of the state is read from there.
        auto value = read_list_value(bytes);
        auto st = MovableListState::from_snapshot(kIdx, value->first, ByteSpan(bytes).subspan(value->second));
        benchmark::DoNotOptimize(st->op_len());
        total += static_cast<std::int64_t>(bytes.size());
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(BM_MovableFromSnapshot)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Bytes beyond the values for one peer's sequential inserts (no moves).
void BM_MovableSequentialPayloadOverhead(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    MovableListState st = sequential(n);
    ByteVec values;
    const VeskValue list = st.list_value();
    // The values alone, written by themselves to get the size that is subtracted from the payload
    // below.
    write_list_value(values, *list.as_list()->data);
    std::size_t size = 0;
    for (auto _ : state) {
        ByteVec out;
        st.write_snapshot(out);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // With a payload of 300,000 bytes and 250,000 bytes of values for 100,000 elements, this would
    // be 0.5.
    state.counters["overhead_bytes_per_element"] =
        static_cast<double>(size - values.size()) / static_cast<double>(n);
}
BENCHMARK(BM_MovableSequentialPayloadOverhead)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
