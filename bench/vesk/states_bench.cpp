// Container states: list edits and child lookups at growing sizes, list and map
// payloads (MB/s), map diffs into small and large maps, and the allocations of encoding
// a map of the project store's clip shape.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "vesk/containers/list/list_state.hpp"
#include "vesk/containers/map/map_state.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/history/codec/compact.hpp"

namespace {

using namespace vesk;

// The indexes differ so that the list and the map stand for two containers. Decoding in the
// benchmarks passes the same index the encoded state was built with.
const ContainerIdx kList = ContainerIdx::from_index_and_type(0, ContainerType::List);
const ContainerIdx kMap = ContainerIdx::from_index_and_type(1, ContainerType::Map);

// Its release hook does nothing, so BM_MapApplyDiff can adopt a handle without a full document
// behind it.
class BenchDoc : public DocLifecycle {
protected:
    void on_last_handle_released() noexcept override {}
};

// The first draw picks the kind, and only integers and booleans draw a second time, so how far the
// generator advances depends on the values made. Strings and doubles come from the index instead:
// 7 gives "clip-7" or 3.5.
VeskValue mixed_value(std::mt19937_64& rng, std::size_t i) {
    switch (rng() % 5) {
        case 0: return VeskValue(static_cast<std::int64_t>(rng() % 100000));
        case 1: return VeskValue::string("clip-" + std::to_string(i));
        case 2: return VeskValue(0.5 * static_cast<double>(i));
        case 3: return VeskValue(static_cast<bool>(rng() & 1));
        default: return VeskValue::list({VeskValue(1), VeskValue::string("fx")});
    }
}

// The seed is fixed and the values are all drawn before any id, so lists of one length hold the
// same values whichever id table is asked for; only the ids differ.
ListState list_of(std::size_t n, bool one_op) {
    std::mt19937_64 rng(1);
    std::vector<VeskValue> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back(mixed_value(rng, i));
    ByteVec bytes;
    write_list_value(bytes, values);
    // Id table: one op of one peer, or ids from three peers at random.
    ListState st(kList);
    // With one_op, lamport and counter both rise by one per element, as in a single run: element 5
    // gets lamport 105 and counter 5. Otherwise peer (1 to 3), lamport and counter are drawn
    // separately, so neighbours rarely continue each other.
    for (std::size_t i = 0; i < n; ++i) {
        IdFull id = one_op ? IdFull{7, static_cast<Lamport>(100 + i), static_cast<Counter>(i)}
                           : IdFull{rng() % 3 + 1, static_cast<Lamport>(rng() % 100000), static_cast<Counter>(rng() % 100000)};
        st.insert(i, values[i], id);
    }
    return st;
}

// Each pass pairs one insert with one removal, so the length is back at n before the next pass and
// the time stays tied to that size.
void BM_ListInsertRemoveRandom(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ListState st = list_of(n, true);
    std::mt19937_64 rng(2);
    std::int64_t ops = 0;
    for (auto _ : state) {
        // The extra 1 lets an insert land at the very end. Inserting first also keeps the length
        // above zero for the modulus of the removal.
        st.insert(rng() % (st.len() + 1), VeskValue(1), IdFull{9, 1, 1});
        benchmark::DoNotOptimize(st.remove_at(rng() % st.len()));
        ops += 2;
    }
    state.SetItemsProcessed(ops);
}
BENCHMARK(BM_ListInsertRemoveRandom)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_ListChildIndex(benchmark::State& state) {
    const auto n = static_cast<Counter>(state.range(0));
    ListState st(kList);
    // Each child's counter equals its position, which makes the ids distinct and lets the lookups
    // below name them by number.
    for (Counter i = 0; i < n; ++i) st.insert(st.len(), VeskValue(ContainerID::normal(3, i, ContainerType::Map)), IdFull{3, 0, i});
    std::mt19937_64 rng(3);
    std::int64_t ops = 0;
    for (auto _ : state) {
        // The counter falls between 0 and n - 1, so each lookup asks for a child that is present;
        // misses are not measured.
        auto at = st.child_index(ContainerID::normal(3, static_cast<Counter>(rng() % static_cast<std::uint64_t>(n)), ContainerType::Map));
        benchmark::DoNotOptimize(at);
        ++ops;
    }
    state.SetItemsProcessed(ops);
}
BENCHMARK(BM_ListChildIndex)->Arg(1000)->Arg(100000);

void BM_ListPayloadWrite(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ListState st = list_of(n, false);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // A new buffer per pass puts its growth into the measured time.
        ByteVec out;
        st.write_snapshot(out);
        bytes += static_cast<std::int64_t>(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ListPayloadWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ListPayloadRead(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ByteVec bytes;
    list_of(n, false).write_snapshot(bytes);
    std::int64_t total = 0;
    for (auto _ : state) {
        // The payload is read in two steps: the value section first, whose end offset comes back
        // as the second member, then the id table from that offset on. Both steps are timed.
        auto value = read_list_value(bytes);
        auto st = ListState::from_snapshot(kList, value->first, ByteSpan(bytes).subspan(value->second));
        benchmark::DoNotOptimize(st->len());
        total += static_cast<std::int64_t>(bytes.size());
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(BM_ListPayloadRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The id table of 10^5 values inserted by one op: everything after the value section.
void BM_ListPayloadOneOpIdTable(benchmark::State& state) {
    ListState st = list_of(100000, true);
    ByteVec out;
    for (auto _ : state) {
        // Clearing before each write leaves exactly one payload in the buffer after the loop,
        // which the size counter relies on.
        out.clear();
        st.write_snapshot(out);
        benchmark::DoNotOptimize(out.data());
    }
    // Reading the value section back gives the offset where it ends. If it ended at byte 900 of a
    // 920 byte payload, the counter would show 20.
    auto value = read_list_value(out);
    state.counters["id_table_bytes"] = static_cast<double>(out.size() - value->second);
}
BENCHMARK(BM_ListPayloadOneOpIdTable)->Unit(benchmark::kMillisecond);

// Keys are 8 to 40 characters long for indexes below a million, whose prefix is at most 8
// characters. Index 12 starts as "k12-" and is filled with random letters. The dash closes the
// number, so different indexes cannot give the same key.
std::string key_of(std::mt19937_64& rng, std::size_t i) {
    std::string k = "k" + std::to_string(i) + "-";
    const std::size_t len = 8 + rng() % 33;
    while (k.size() < len) k.push_back(static_cast<char>('a' + rng() % 26));
    return k;
}

// Equal n and seed build equal maps, which BM_MapApplyDiff needs to start each pass from the same
// content.
MapState map_of(std::size_t n, std::uint64_t seed = 4) {
    std::mt19937_64 rng(seed);
    MapState st(kMap);
    for (std::size_t i = 0; i < n; ++i) {
        // Indexes 0, 17, 34 and so on are set without a value, so encoders and decoders meet such
        // entries too; a map of 40 keys has three.
        std::optional<VeskValue> v = i % 17 == 0 ? std::nullopt : std::optional<VeskValue>(mixed_value(rng, i));
        st.apply_local_op(RawOpContent(OpContent(MapKeySet{InternalString(key_of(rng, i)), v})),
                          IdFull{rng() % 4 + 1, static_cast<Lamport>(i), 0});
    }
    return st;
}

void BM_MapEncode(benchmark::State& state) {
    MapState st = map_of(static_cast<std::size_t>(state.range(0)));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        ByteVec out;
        st.encode(out);
        bytes += static_cast<std::int64_t>(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MapEncode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_MapDecode(benchmark::State& state) {
    ByteVec bytes;
    // The source stays alive, as a document's keys do: decoding finds them interned.
    MapState source = map_of(static_cast<std::size_t>(state.range(0)));
    source.encode(bytes);
    std::int64_t total = 0;
    for (auto _ : state) {
        // As with lists, the value part comes first and its end offset tells where the remaining
        // part of the payload begins.
        auto value = MapState::decode_value(bytes);
        auto st = MapState::decode(kMap, value->first, ByteSpan(bytes).subspan(value->second));
        benchmark::DoNotOptimize(st->entries().size());
        total += static_cast<std::int64_t>(bytes.size());
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(BM_MapDecode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// 10^3 changed entries (half new keys, half overwrites) into maps of 10^3 and 10^5 keys.
void BM_MapApplyDiff(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    DocArena arena;
    // This handle has to stay in scope during the loop, since the access object receives only a
    // downgraded one.
    DocHandle doc = DocHandle::adopt(std::make_shared<BenchDoc>());
    DocAccess access{arena, doc.downgrade()};
    // This map only supplies keys to overwrite; the diff is applied to separate copies built in
    // the loop.
    MapState base = map_of(n);
    std::vector<InternalString> existing;
    for (const auto& [k, v] : base.entries()) existing.push_back(k);
    std::mt19937_64 rng(5);
    MapRawDiff diff;
    // Odd steps use indexes from n + 1 up, beyond those of the base map, so their keys are new to
    // it.
    for (std::size_t i = 0; i < 1000; ++i) {
        InternalString key = i % 2 == 0 ? existing[rng() % existing.size()] : InternalString(key_of(rng, n + i));
        // These lamports lie above those in the base map, so the changes are the later writes: for
        // n = 1000 the base ends at 999 and the diff runs from 2000 to 2999.
        diff.set(key, MapValue{VeskValue(static_cast<std::int64_t>(i)), 9, static_cast<Lamport>(n + 1000 + i)});
    }
    std::int64_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Applying the diff changes the map, so each pass needs an unchanged one, built while the
        // clock is stopped.
        MapState st = map_of(n);
        state.ResumeTiming();
        auto event = st.apply_diff(diff, access, DiffMode::Import);
        benchmark::DoNotOptimize(event->updated.size());
        entries += 1000;
        // Moving the map into an inner scope destroys its contents while the clock is stopped.
        // Left to the end of the loop body, that cost would be timed.
        state.PauseTiming();
        { MapState drop = std::move(st); }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(entries);
}
BENCHMARK(BM_MapApplyDiff)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A clip record's shape: 40 keys of mixed values, encoded again and again.
void BM_MapEncodeClipRecord(benchmark::State& state) {
    MapState st = map_of(40);
    std::uint64_t allocs = 0;
    std::int64_t encodes = 0;
    for (auto _ : state) {
        // The count spans the buffer's construction and growth as well as the encoding itself; the
        // map was built before the loop and adds nothing.
        const std::uint64_t before = kestrova::bench::allocation_count();
        ByteVec out;
        st.encode(out);
        benchmark::DoNotOptimize(out.data());
        allocs += kestrova::bench::allocation_count() - before;
        ++encodes;
    }
    state.SetItemsProcessed(encodes);
    state.counters["allocs_per_encode"] = static_cast<double>(allocs) / static_cast<double>(encodes);
}
BENCHMARK(BM_MapEncodeClipRecord);

// Header and value part of a text record, as every save and load of a text reads it.
void BM_RecordHeaderAndValue(benchmark::State& state) {
    ByteVec record;
    record::write_header(record, ContainerType::Text, 2, ContainerID::normal(7, 3, ContainerType::Map));
    compact::write_str(record, std::string(200, 't'));
    std::uint64_t allocs = 0;
    std::int64_t reads = 0;
    for (auto _ : state) {
        // Only the header read sits between the two counts. The value part is timed but its
        // allocations stay out of header_allocs.
        const std::uint64_t before = kestrova::bench::allocation_count();
        auto h = record::read_header(record);
        benchmark::DoNotOptimize(h->payload_offset);
        allocs += kestrova::bench::allocation_count() - before;
        // The kind found in the header selects how the value is read, so the header must be
        // decoded first.
        auto v = record::read_value_part(h->kind, ByteSpan(record).subspan(h->payload_offset));
        benchmark::DoNotOptimize(v->state_offset);
        ++reads;
    }
    state.SetItemsProcessed(reads);
    state.counters["header_allocs"] = static_cast<double>(allocs) / static_cast<double>(reads);
}
BENCHMARK(BM_RecordHeaderAndValue);

}  // namespace
