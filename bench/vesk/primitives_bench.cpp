// Interned strings, value copies and comparisons, and the byte forms of ids and
// variable-length integers.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/leb128.hpp"
#include "vesk/primitives/value.hpp"

namespace {

using namespace vesk;


// Keys run "k0", "k1" and so on, and the modulo caps the number at 999999, so a key stays within 7
// bytes; asking for more than 10^6 keys would repeat earlier ones.
std::vector<std::string> short_keys(std::size_t n) {
    std::vector<std::string> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) keys.push_back(fmt::format("k{}", i % 1000000));
    return keys;
}

// Zero padding to 12 digits gives texts of one prefix the same length: "pooled-long-key" with i =
// 7 becomes "pooled-long-key-000000000007", 28 bytes. Equal lengths and a shared prefix leave only
// the last digits to tell two texts apart.
std::vector<std::string> long_texts(std::size_t n, const char* prefix) {
    std::vector<std::string> texts;
    texts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) texts.push_back(fmt::format("{}-{:012}", prefix, i));
    return texts;
}

// Create, clone, compare and drop 10^6 keys of at most 7 bytes.
void BM_InternalStringShortKeys(benchmark::State& state) {
    auto keys = short_keys(1000000);
    std::int64_t n = 0;
    // Read after the keys are built, so their own strings stay out of allocs_per_op.
    std::uint64_t before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        for (const auto& k : keys) {
            InternalString s(k);
            InternalString c = s;
            // Keeps the comparison from being optimised away. Both handles die at the end of this
            // inner pass, so dropping them is part of the measured time.
            benchmark::DoNotOptimize(c == s);
        }
        n += static_cast<std::int64_t>(keys.size());
    }
    state.SetItemsProcessed(n);
    state.counters["allocs_per_op"] = static_cast<double>(kestrova::bench::allocation_count() - before) / static_cast<double>(n);
}
BENCHMARK(BM_InternalStringShortKeys)->Unit(benchmark::kMillisecond);

// The same for 10^6 long keys drawn from 10^3 distinct texts that the document holds.
void BM_InternalStringLongKeysFromPool(benchmark::State& state) {
    auto texts = long_texts(1000, "pooled-long-key");
    // One handle per text stays alive through the timed loop; without it, no handle to a text
    // would remain between two picks of it.
    std::vector<InternalString> held(texts.begin(), texts.end());
    std::mt19937 rng(7);
    // The picks are drawn beforehand from a fixed seed, so the loop times no random number
    // generation and each run visits the same sequence.
    std::vector<std::size_t> picks(1000000);
    for (auto& p : picks) p = rng() % texts.size();
    std::int64_t n = 0;
    std::uint64_t before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        for (std::size_t p : picks) {
            InternalString s(texts[p]);
            InternalString c = s;
            benchmark::DoNotOptimize(c == held[p]);
        }
        n += static_cast<std::int64_t>(picks.size());
    }
    state.SetItemsProcessed(n);
    state.counters["allocs_per_op"] = static_cast<double>(kestrova::bench::allocation_count() - before) / static_cast<double>(n);
}
BENCHMARK(BM_InternalStringLongKeysFromPool)->Unit(benchmark::kMillisecond);

// Interning N distinct long texts (kept alive, sweeps included), per insert.
void BM_InternDistinct(benchmark::State& state) {
    auto texts = long_texts(static_cast<std::size_t>(state.range(0)), "distinct-text");
    std::int64_t n = 0;
    for (auto _ : state) {
        // Built anew in each iteration, so no handle from the previous round is alive when the
        // texts are interned again.
        std::vector<InternalString> held;
        held.reserve(texts.size());
        for (const auto& t : texts) held.emplace_back(t);
        n += static_cast<std::int64_t>(texts.size());
        // Handles are dropped with the clock stopped. Left to the vector's destructor, which runs
        // after timing resumes, their release would count as insert time.
        state.PauseTiming();
        held.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_InternDistinct)->Arg(10000)->Arg(100000)->Arg(1000000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// A list of the integers 0 to n - 1. n must not be negative: the cast would turn it into a huge
// size and the reserve would throw.
VeskValue int_list(std::int64_t n) {
    VeskValueList items;
    items.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) items.emplace_back(i);
    return VeskValue::list(std::move(items));
}

// Copying a shared list costs the same whatever its size.
void BM_ValueCopyList(benchmark::State& state) {
    VeskValue list = int_list(state.range(0));
    for (auto _ : state) {
        VeskValue copy = list;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueCopyList)->Arg(1)->Arg(100000);

// Comparing separately built equal lists walks them; comparing with a copy does not.
void BM_ValueEqSeparatelyBuilt(benchmark::State& state) {
    // Two calls give equal elements in separately built lists, so no mismatch can end the
    // comparison early. An item here is one whole comparison, not one element.
    VeskValue a = int_list(state.range(0));
    VeskValue b = int_list(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueEqSeparatelyBuilt)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_ValueEqWithCopy(benchmark::State& state) {
    VeskValue a = int_list(state.range(0));
    VeskValue b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueEqWithCopy)->Arg(1000)->Arg(10000)->Arg(100000);

// Byte forms of 10^6 items: MB/s of encoded bytes.
void BM_ContainerIdBytes(benchmark::State& state) {
    std::vector<ContainerID> ids;
    for (int i = 0; i < 1000000; ++i) {
        // A quarter of the ids are roots; since i is a multiple of 4, i % 50 gives only 25 even
        // numbers (i = 52 gives "root2"). The cast comes before the multiplication because 999999
        // * 7919 is 7918992081, too large for a 32-bit int.
        ids.push_back(i % 4 == 0 ? ContainerID::root(fmt::format("root{}", i % 50), ContainerType::Map)
                                 : ContainerID::normal(static_cast<PeerID>(i) * 7919, i, ContainerType::List));
    }
    std::int64_t bytes = 0;
    // The encoded ids lie back to back, so their boundaries are kept here: id i spans offsets[i]
    // to offsets[i + 1].
    std::vector<std::size_t> offsets;
    offsets.reserve(ids.size() + 1);
    for (auto _ : state) {
        ByteVec buf;
        buf.reserve(ids.size() * 13);
        offsets.clear();
        for (const auto& id : ids) {
            offsets.push_back(buf.size());
            write_container_id_bytes(buf, id);
        }
        // The closing offset gives the last id its end; without it the decode loop would skip that
        // id.
        offsets.push_back(buf.size());
        ByteSpan all(buf);
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
            auto back = container_id_from_bytes(all.subspan(offsets[i], offsets[i + 1] - offsets[i]));
            benchmark::DoNotOptimize(back);
        }
        // Bytes are counted once per iteration although each is both written and read back, so the
        // rate covers the round trip.
        bytes += static_cast<std::int64_t>(buf.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ContainerIdBytes)->Unit(benchmark::kMillisecond);

void BM_Uleb128(benchmark::State& state) {
    std::mt19937_64 rng(3);
    std::vector<std::uint64_t> values(1000000);
    // A shift of 0 to 63 bits varies the magnitudes and thus the encoded lengths; unshifted 64-bit
    // values would nearly all take 9 or 10 bytes. The modulo also keeps the shift below 64, where
    // it would be undefined.
    for (auto& v : values) v = rng() >> (rng() % 64);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        ByteVec buf;
        // Seven payload bits per byte means a 64-bit value needs at most 10 bytes, so the buffer
        // does not regrow while being timed.
        buf.reserve(values.size() * 10);
        for (auto v : values) write_uleb128(buf, v);
        // Reading moves this cursor forward, and the loop below ends once it is empty. The sum may
        // wrap, which is well defined for unsigned values; it only keeps the decoded results in
        // use.
        ByteSpan cursor(buf);
        std::uint64_t sum = 0;
        while (!cursor.empty()) sum += *read_uleb128(cursor);
        benchmark::DoNotOptimize(sum);
        bytes += static_cast<std::int64_t>(buf.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Uleb128)->Unit(benchmark::kMillisecond);

void BM_Sleb128(benchmark::State& state) {
    std::mt19937_64 rng(4);
    std::vector<std::int64_t> values(1000000);
    // The cast precedes the shift so that the sign is kept: about half the values are negative,
    // and a shift of 63 leaves 0 or -1.
    for (auto& v : values) v = static_cast<std::int64_t>(rng()) >> (rng() % 64);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        ByteVec buf;
        buf.reserve(values.size() * 10);
        for (auto v : values) write_sleb128(buf, v);
        ByteSpan cursor(buf);
        std::int64_t sum = 0;
        while (!cursor.empty()) sum += *read_sleb128(cursor);
        benchmark::DoNotOptimize(sum);
        bytes += static_cast<std::int64_t>(buf.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Sleb128)->Unit(benchmark::kMillisecond);

}  // namespace
