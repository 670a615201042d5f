// The document access primitives against the engine's own reads: a skip-equal write
// of an unchanged value next to a read of the same key, writes of new values, and
// the key listing of maps of 1,000 and 10,000 keys. Sizes stay within the cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ve_project/vesk_codec/primitives.hpp"

namespace {

using namespace ve_project::vesk_codec;
using Clock = std::chrono::steady_clock;

// Calls per timed batch. Over 1,000 keys each key is visited ten times, and the cost of two clock
// reads is spread over 10,000 calls.
constexpr int kCalls = 10'000;

MapHandler sub_map(const vesk::VeskDoc& doc) {
    MapHandler root = *project_root(doc);
    return *insert_sub_map(root, "m");
}

// A document with one map of n numeric entries, where key i holds the value i. `doc` must stay
// declared before `map`, because members are initialized in that order and the map is created
// inside the document.
struct KeyedMap {
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    MapHandler map;
    std::vector<std::string> keys;

    explicit KeyedMap(int n) : map(sub_map(doc)) {
        for (int i = 0; i < n; ++i) {
            // Padding to five digits gives every key the same length up to index 99,999 (7 becomes
            // key_00007), so the cost of handling a key does not vary with its index.
            keys.push_back(fmt::format("key_{:05}", i));
            (void)insert_f64(map, keys.back(), i);
        }
        doc.commit();
    }

    // Operations recorded since the last call.
    std::int64_t recorded() {
        // Closes the pending transaction first, so the counter read next includes the latest
        // writes.
        doc.commit();
        const std::int64_t now = doc.oplog_vv().get(doc.peer_id());
        // The first call returns everything the constructor recorded, since `last_` starts at 0.
        // Benchmarks that count their own operations therefore make one call before the loop and
        // drop its result.
        const std::int64_t out = now - last_;
        last_ = now;
        return out;
    }

private:
    std::int64_t last_ = 0;
};

double ns_per_call(Clock::duration d, int calls) {
    // Converts to fractional nanoseconds before dividing: 2 ms over 10,000 calls gives 200.
    return std::chrono::duration<double, std::nano>(d).count() / calls;
}

// Equal writes and reads of the same keys, timed side by side in each iteration.
void BM_SetF64EqualAgainstGetF64(benchmark::State& st) {
    KeyedMap m(1000);
    (void)m.recorded();
    double get_ns = 0;
    double set_ns = 0;
    double sink = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        // Summing into `sink`, which is handed to DoNotOptimize after the loop, keeps the compiler
        // from dropping the reads.
        for (int i = 0; i < kCalls; ++i) sink += *get_f64(m.map, m.keys[i % 1000]);
        auto t1 = Clock::now();
        // Writes what the key already holds: i = 2345 writes 345 to key_00345, whose value has
        // been 345 since construction.
        for (int i = 0; i < kCalls; ++i) (void)set_f64(m.map, m.keys[i % 1000], i % 1000);
        auto t2 = Clock::now();
        get_ns += ns_per_call(t1 - t0, kCalls);
        set_ns += ns_per_call(t2 - t1, kCalls);
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(st.iterations());
    st.counters["get_f64_ns"] = get_ns / n;
    st.counters["set_f64_equal_ns"] = set_ns / n;
    // Both sums cover the same iterations, so their ratio needs no division by the iteration
    // count.
    st.counters["equal_over_get"] = set_ns / get_ns;
    // Shows whether the timed path really was the equal one: the counter is 0 as long as no equal
    // write records an operation.
    st.counters["ops_recorded"] = static_cast<double>(m.recorded());
}
BENCHMARK(BM_SetF64EqualAgainstGetF64)->Unit(benchmark::kMillisecond);

void BM_SetF64NewValues(benchmark::State& st) {
    KeyedMap m(1000);
    (void)m.recorded();
    // Starts above the initial values 0 to 999 and grows by 1 with each call, so no write can
    // match what its key holds. The first write is 1,000,001.
    double value = 1e6;
    std::int64_t ops = 0;
    for (auto _ : st) {
        for (int i = 0; i < kCalls; ++i) (void)set_f64(m.map, m.keys[i % 1000], value += 1);
        st.PauseTiming();
        ops += m.recorded();
        st.ResumeTiming();
    }
    // An inverted rate is seconds per call: 0.02 s over 100,000 calls is 2e-7, which the console
    // prints with a nano suffix.
    st.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(st.iterations()) * kCalls,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["ops_per_call"] = static_cast<double>(ops) / (static_cast<double>(st.iterations()) * kCalls);
}
BENCHMARK(BM_SetF64NewValues)->Unit(benchmark::kMillisecond);

void BM_GetF64EveryKey(benchmark::State& st) {
    KeyedMap m(1000);
    double sink = 0;
    for (auto _ : st) {
        for (const std::string& k : m.keys) sink += *get_f64(m.map, k);
    }
    benchmark::DoNotOptimize(sink);
    // The factor 1000 is the size of the map above; the two must change together.
    st.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(st.iterations()) * 1000,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetF64EveryKey)->Unit(benchmark::kMicrosecond);

void BM_MapKeys(benchmark::State& st) {
    KeyedMap m(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        auto keys = map_keys(m.map);
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_MapKeys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Both sizes listed in each iteration, so their ratio comes from one run.
void BM_MapKeysTenfold(benchmark::State& st) {
    KeyedMap small(1000);
    KeyedMap large(10000);
    double small_ns = 0;
    double large_ns = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        auto a = map_keys(small.map);
        auto t1 = Clock::now();
        auto b = map_keys(large.map);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        small_ns += ns_per_call(t1 - t0, 1);
        large_ns += ns_per_call(t2 - t1, 1);
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["keys_1000_us"] = small_ns / n / 1000;
    st.counters["keys_10000_us"] = large_ns / n / 1000;
    // Near 10 when the cost of listing grows in proportion to the number of keys; clearly more
    // means it grows faster than that.
    st.counters["ratio"] = large_ns / small_ns;
}
BENCHMARK(BM_MapKeysTenfold)->Unit(benchmark::kMillisecond);

}  // namespace
