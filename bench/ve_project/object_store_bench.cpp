// Object store throughput: durable writes of new objects, the repeat write of
// an object already stored (hash and one status query), and verified reads
// against reading the same file and hashing it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "../ve_core/project_shapes.hpp"
#include "ve_core/blake3.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/object_store.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace ve_project;

std::vector<std::uint8_t> blob(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131) % 251);
    return v;
}

// Each iteration stores a new object: the first bytes carry a counter.
void BM_WriteNewObject(benchmark::State& state) {
    ve_test::TempDir dir;
    auto bytes = blob(static_cast<std::size_t>(state.range(0)));
    std::uint64_t counter = 0;
    for (auto _ : state) {
        ++counter;
        std::memcpy(bytes.data(), &counter, sizeof counter);
        auto hash = write_object(dir.path(), bytes);
        if (!hash.has_value()) state.SkipWithError(hash.error().text().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteNewObject)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RepeatWriteObject(benchmark::State& state) {
    ve_test::TempDir dir;
    auto bytes = blob(static_cast<std::size_t>(state.range(0)));
    (void)write_object(dir.path(), bytes);
    for (auto _ : state) benchmark::DoNotOptimize(write_object(dir.path(), bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RepeatWriteObject)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);

// What a repeat write must stay close to: the digest alone.
void BM_HashOnly(benchmark::State& state) {
    auto bytes = blob(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ve_core::blake3(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashOnly)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);

void BM_ReadObject(benchmark::State& state) {
    ve_test::TempDir dir;
    auto hash = write_object(dir.path(), blob(static_cast<std::size_t>(state.range(0)))).value();
    for (auto _ : state) {
        auto bytes = read_object(dir.path(), hash);
        if (!bytes.has_value()) state.SkipWithError(bytes.error().text().c_str());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadObject)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);

// The floor of a verified read: the whole file read into memory, then hashed.
void BM_ReadFileThenHash(benchmark::State& state) {
    ve_test::TempDir dir;
    auto hash = write_object(dir.path(), blob(static_cast<std::size_t>(state.range(0)))).value();
    auto path = object_path(dir.path(), hash);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
        std::size_t used = 0;
        while (used < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
            if (n <= 0) break;
            used += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(ve_core::blake3(bytes) == hash);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadFileThenHash)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);

// A commit of each store preset's project JSON on an unchanged project: the
// snapshot is already stored, so the record and the reference are the work.
void BM_CommitPreset(benchmark::State& state) {
    auto preset = static_cast<bench_projects::StorePreset>(state.range(0));
    state.SetLabel(bench_projects::store_preset_name(preset));
    auto json = ve_core::write_project_json(bench_projects::build(bench_projects::store_shape(preset))).value();
    ve_test::TempDir dir;
    auto repo = init_repository(dir.path()).value();
    for (auto _ : state) {
        auto commit = create_commit(repo, "Save", std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
        if (!commit.has_value()) state.SkipWithError(commit.error().text().c_str());
    }
    state.counters["snapshot_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_CommitPreset)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
