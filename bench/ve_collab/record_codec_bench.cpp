// Throughput of the peer record encoding on the shapes peers send: messages with
// a large snapshot, manifests of many entries, and session codes as users type them.
#include <benchmark/benchmark.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "ve_collab/manifest_entry.hpp"
#include "ve_collab/record_codec.hpp"
#include "ve_collab/session_code.hpp"

namespace {

using ve_collab::Bytes;
using ve_collab::Cursor;

struct Message {
    std::string branch;
    std::string title;
    Bytes snapshot;
};

// Appends to `out` without clearing it. The order of the fields is the format: read_message must
// take them in the same order.
void write_message(Bytes& out, const Message& m) {
    ve_collab::write_varint(out, 1);  // variant index
    ve_collab::write_string(out, m.branch);
    ve_collab::write_string(out, m.title);
    ve_collab::write_byte_string(out, m.snapshot);
}

// Stops at the first field that fails to decode and passes its error on. The variant index is read
// to move the cursor past it; its value isn't used.
ve_collab::Decoded<Message> read_message(Cursor& in) {
    auto variant = in.read_u32();
    if (!variant.has_value()) return ve_core::unexpected(variant.error());
    Message m;
    auto branch = in.read_string();
    if (!branch.has_value()) return ve_core::unexpected(branch.error());
    m.branch = std::move(*branch);
    auto title = in.read_string();
    if (!title.has_value()) return ve_core::unexpected(title.error());
    m.title = std::move(*title);
    auto snapshot = in.read_byte_string();
    if (!snapshot.has_value()) return ve_core::unexpected(snapshot.error());
    m.snapshot = std::move(*snapshot);
    return m;
}

// Together 10,000 messages of 1,000,000 bytes, 10 GB of snapshot per iteration, which is why a
// single iteration is enough.
constexpr int message_count = 10'000;
constexpr std::size_t snapshot_size = 1'000'000;

// The byte counter wraps from 255 to 0, so the snapshot repeats a 256-byte pattern and is the same
// on each run.
Message sample_message() {
    Message m{"review/alice-1", "Tighter opening", Bytes(snapshot_size)};
    std::iota(m.snapshot.begin(), m.snapshot.end(), std::uint8_t{0});
    return m;
}

void BM_EncodeMessages(benchmark::State& state) {
    const Message m = sample_message();
    Bytes out;
    // Room for the snapshot, the 29 bytes of branch and title, and 35 more for the index and
    // lengths. clear() keeps the capacity, so the loop measures encoding and not reallocation.
    out.reserve(snapshot_size + 64);
    for (auto _ : state) {
        for (int i = 0; i < message_count; ++i) {
            out.clear();
            write_message(out, m);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Counts snapshot bytes alone, leaving out the few bytes of the other fields. The product
    // starts from the 64-bit iteration count, as 10,000 times 1,000,000 would overflow a 32-bit
    // int.
    state.SetBytesProcessed(state.iterations() * message_count * static_cast<std::int64_t>(snapshot_size));
}
BENCHMARK(BM_EncodeMessages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DecodeMessages(benchmark::State& state) {
    Bytes encoded;
    write_message(encoded, sample_message());
    for (auto _ : state) {
        for (int i = 0; i < message_count; ++i) {
            // Reading moves the cursor forward, so each message needs a new one at the start of
            // the same encoded bytes.
            Cursor in(encoded);
            auto m = read_message(in);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetBytesProcessed(state.iterations() * message_count * static_cast<std::int64_t>(snapshot_size));
}
BENCHMARK(BM_DecodeMessages)->Unit(benchmark::kMillisecond)->Iterations(1);

// Entry 2 gets the size 1,001,954 and the name clip_2.mov. Names and sizes differ throughout, but
// the hash is filled with the low byte of the index, so entry 256 has the same hash as entry 0.
std::vector<ve_collab::ManifestEntry> sample_manifest(std::size_t n) {
    std::vector<ve_collab::ManifestEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        entries[i].hash.fill(static_cast<std::uint8_t>(i));
        entries[i].size = 1'000'000 + i * 977;
        entries[i].name = "clip_" + std::to_string(i) + ".mov";
    }
    return entries;
}

void BM_EncodeManifest(benchmark::State& state) {
    auto entries = sample_manifest(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The output is created anew in each iteration, so its allocation is part of the measured
        // time, unlike in BM_EncodeMessages.
        Bytes out = ve_collab::encode_manifest(entries);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EncodeManifest)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

void BM_DecodeManifest(benchmark::State& state) {
    // Encoded once outside the loop, so the time is that of decoding alone.
    const Bytes encoded = ve_collab::encode_manifest(sample_manifest(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto m = ve_collab::decode_manifest(encoded);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_DecodeManifest)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);

void BM_DecodeSessionCode(benchmark::State& state) {
    ve_collab::SessionTicket t;
    std::iota(t.endpoint_id.begin(), t.endpoint_id.end(), std::uint8_t{0});
    t.direct_addresses = {ve_collab::SocketAddress::v4({192, 168, 1, 20}, 50123),
                          ve_collab::SocketAddress::v4({10, 0, 0, 5}, 50123)};
    t.project_name = "Launch trailer";
    t.created_at = 1'700'000'000;
    // The loop below puts a space after each run of 14 characters. Its step is 15 because the
    // inserted space takes a place too: a code of 50 characters gets spaces at 14, 29 and 44.
    std::string code = *ve_collab::encode_session_code(t);
    // Typed with spaces between some groups, as users paste codes.
    for (std::size_t i = 14; i < code.size(); i += 15) code.insert(i, " ");
    // Taken after the spaces went in, so they are included in the count.
    state.counters["characters"] = static_cast<double>(code.size());
    for (auto _ : state) {
        auto decoded = ve_collab::decode_session_code(code);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeSessionCode)->Unit(benchmark::kMicrosecond);

}  // namespace
