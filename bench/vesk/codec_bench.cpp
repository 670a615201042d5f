// Column strategies over 10^6 elements and compact values, in MB/s of decoded data,
// beside a memcpy of the same output size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "allocation_counter.hpp"
#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_of_delta.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/columnar/rle.hpp"
#include "vesk/history/codec/compact.hpp"

namespace {

using namespace vesk;
using namespace vesk::columnar;

// Times encoding and decoding of four column formats and of maps in compact form, with a plain
// memcpy as the yardstick. The input builders use fixed seeds or plain arithmetic, so each run of
// the program works on the same data. A benchmark prepares its input, takes a snapshot of the
// allocation counter, runs the timed loop and hands the snapshot to report, which keeps setup
// allocations out of the figures. Encoders get the raw values; decoders get bytes encoded once
// before the loop.
constexpr std::size_t kN = 1'000'000;

// Runs are drawn with 1 to 16 elements, 8.5 on average, so the column holds roughly 118,000 of
// them. Two neighbouring runs may draw the same value and join into a longer one.
std::vector<std::uint32_t> rle_input() {
    std::mt19937 rng(1);
    std::vector<std::uint32_t> v;
    while (v.size() < kN) {
        std::uint32_t value = rng() % 1000;
        std::size_t run = 1 + rng() % 16;
        // The size check clips the last run, so the column ends at exactly kN elements and the
        // byte counts given to report hold.
        for (std::size_t i = 0; i < run && v.size() < kN; ++i) v.push_back(value);
    }
    return v;
}
std::vector<bool> bool_input() {
    std::mt19937 rng(2);
    std::vector<bool> v;
    bool value = false;
    while (v.size() < kN) {
        std::size_t run = 1 + rng() % 64;
        for (std::size_t i = 0; i < run && v.size() < kN; ++i) v.push_back(value);
        // Flipping after each run makes neighbours differ, so the drawn runs of 1 to 64 never
        // merge, unlike those of rle_input.
        value = !value;
    }
    return v;
}
// A constant step of 3 (0, 3, 6, ...) gives the same delta from the second element on, the best
// case for run-length coding of deltas.
std::vector<std::int64_t> counters() {
    std::vector<std::int64_t> v(kN);
    for (std::size_t i = 0; i < kN; ++i) v[i] = static_cast<std::int64_t>(i * 3);
    return v;
}
std::vector<std::int64_t> timestamps() {
    std::mt19937 rng(3);
    std::vector<std::int64_t> v(kN);
    std::int64_t t = 1'700'000'000;
    for (auto& x : v) {
        // About two steps in three are exactly 1 and the rest are 0 to 119, so values may repeat
        // but never go backwards. Steps of 1, 1, 50, 1 have second differences 0, 49, -49: zero
        // while the pace holds, then a jump out and back.
        t += rng() % 3 == 0 ? static_cast<std::int64_t>(rng() % 120) : 1;
        x = t;
    }
    return v;
}

// Call it after the loop, when iterations() holds the final count. `bytes` is the volume of a
// single iteration; allocations are averaged, so 50 of them over 10 iterations show as 5.
void report(benchmark::State& state, std::size_t bytes, std::uint64_t allocs_before) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["allocs/op"] =
        static_cast<double>(kestrova::bench::allocation_count() - allocs_before) / static_cast<double>(state.iterations());
}

void BM_Memcpy_U32(benchmark::State& state) {
    std::vector<std::uint32_t> src = rle_input();
    std::vector<std::uint32_t> dst(kN);
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kN * 4);
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler assume that dst is read, so the copy can't be dropped as a dead
        // store.
        benchmark::ClobberMemory();
    }
    report(state, kN * 4, before);
}

void BM_Rle_Encode(benchmark::State& state) {
    auto v = rle_input();
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(encode_rle_column<std::uint32_t>(v));
    report(state, kN * 4, before);
}
void BM_Rle_Decode(benchmark::State& state) {
    auto bytes = encode_rle_column<std::uint32_t>(rle_input());
    auto before = kestrova::bench::allocation_count();
    // A new decoder per iteration starts again at the head of the column, so its construction is
    // part of the measured time.
    for (auto _ : state) benchmark::DoNotOptimize(RleDecoder<std::uint32_t>(bytes).decode_all());
    report(state, kN * 4, before);
}
void BM_BoolRle_Encode(benchmark::State& state) {
    auto v = bool_input();
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(encode_bool_column(v));
    // Counts a bool as one byte, however std::vector<bool> stores it, so the MB/s figure reads as
    // millions of elements per second.
    report(state, kN, before);
}
void BM_BoolRle_Decode(benchmark::State& state) {
    auto bytes = encode_bool_column(bool_input());
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(BoolRleDecoder(bytes).decode_all());
    report(state, kN, before);
}
void BM_DeltaRle_Encode(benchmark::State& state) {
    auto v = counters();
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(encode_delta_rle_column<std::int64_t>(v));
    report(state, kN * 8, before);
}
void BM_DeltaRle_Decode(benchmark::State& state) {
    auto bytes = encode_delta_rle_column<std::int64_t>(counters());
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(DeltaRleDecoder<std::int64_t>(bytes).decode_all());
    report(state, kN * 8, before);
}
void BM_DeltaOfDelta_Encode(benchmark::State& state) {
    auto v = timestamps();
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(encode_delta_of_delta_column(v));
    report(state, kN * 8, before);
}
void BM_DeltaOfDelta_Decode(benchmark::State& state) {
    auto bytes = *encode_delta_of_delta_column(timestamps());
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        auto d = DeltaOfDeltaDecoder::create(bytes);
        benchmark::DoNotOptimize(d->decode_all());
    }
    report(state, kN * 8, before);
}

// 10^5 maps of 10 keys with mixed values.
std::vector<VeskValue> maps() {
    std::vector<VeskValue> out;
    out.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
        VeskValueMap m;
        m.emplace("id", VeskValue(std::int64_t{i}));
        m.emplace("name", VeskValue::string("clip-" + std::to_string(i)));
        m.emplace("start", VeskValue(i * 0.5));
        m.emplace("muted", VeskValue(i % 2 == 0));
        m.emplace("gain", VeskValue(-3.0));
        m.emplace("track", VeskValue(std::int64_t{i % 7}));
        m.emplace("tags", VeskValue::list({VeskValue::string("a"), VeskValue(1)}));
        m.emplace("blob", VeskValue::binary(ByteVec(16, 7)));
        m.emplace("note", VeskValue());
        m.emplace("speed", VeskValue(1.0));
        out.push_back(VeskValue::map(std::move(m)));
    }
    return out;
}

void BM_Compact_WriteMaps(benchmark::State& state) {
    auto values = maps();
    std::size_t bytes = 0;
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        // Starting from an empty buffer each time puts its growth into both the time and the
        // allocation count.
        ByteVec out;
        for (const auto& v : values) compact::write_value(out, v);
        // Throughput is based on the encoded size, which is known only after a pass; each pass
        // writes the same values.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes, before);
}
void BM_Compact_ReadMaps(benchmark::State& state) {
    ByteVec out;
    for (const auto& v : maps()) compact::write_value(out, v);
    auto before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        compact::Reader r(out);
        // The count has to match the size of maps(), because the buffer holds that many values
        // back to back.
        for (int i = 0; i < 100'000; ++i) benchmark::DoNotOptimize(compact::read_value(r));
    }
    report(state, out.size(), before);
    // Reads the counter that report has just set, so it must follow that call; 1,200,000
    // allocations per pass would give 12 per map.
    state.counters["allocs/map"] = state.counters["allocs/op"] / 100'000.0;
}

}  // namespace

BENCHMARK(BM_Memcpy_U32);
BENCHMARK(BM_Rle_Encode);
BENCHMARK(BM_Rle_Decode);
BENCHMARK(BM_BoolRle_Encode);
BENCHMARK(BM_BoolRle_Decode);
BENCHMARK(BM_DeltaRle_Encode);
BENCHMARK(BM_DeltaRle_Decode);
BENCHMARK(BM_DeltaOfDelta_Encode);
BENCHMARK(BM_DeltaOfDelta_Decode);
BENCHMARK(BM_Compact_WriteMaps);
BENCHMARK(BM_Compact_ReadMaps);
