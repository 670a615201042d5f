// Commit archive throughput by text length, and the per-call cost of the
// settings and recent-list files.
#include <benchmark/benchmark.h>

#include <string>

#include "ve_project/settings/recent_projects.hpp"
#include "ve_project/settings/user_settings.hpp"
#include "ve_project/version/commit_record.hpp"

namespace {

using namespace ve_project;

// Message and author each get the given length and the other fields are fixed, so records differ
// in size only through 2 * length bytes of text.
CommitRecord commit_with_texts(std::size_t length) {
    CommitRecord r;
    r.parent = ObjectHash{};
    r.snapshot.fill(0x11);
    r.message.assign(length, 'm');
    r.author.assign(length, 'a');
    r.timestamp = 1700000000;
    return r;
}

void BM_SerializeCommitRecord(benchmark::State& state) {
    auto record = commit_with_texts(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto bytes = serialize_commit_record(record);
        benchmark::DoNotOptimize(bytes);
    }
    // Counts the two texts alone: an argument of 1024 gives 2048 bytes per iteration. The hashes
    // and timestamp are left out, which matters most for the rate at length 8.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * state.range(0));
}
// The largest argument, 1 << 20, is 1,048,576 characters per text, so about 2 MiB per record.
BENCHMARK(BM_SerializeCommitRecord)->Arg(8)->Arg(1024)->Arg(1 << 20);

void BM_DeserializeCommitRecord(benchmark::State& state) {
    // Serialised once outside the loop, so only reading is timed.
    auto bytes = serialize_commit_record(commit_with_texts(static_cast<std::size_t>(state.range(0)))).value();
    for (auto _ : state) {
        auto record = deserialize_commit_record(bytes);
        benchmark::DoNotOptimize(record);
    }
    // The same count as on the writing side, so the two rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * state.range(0));
}
BENCHMARK(BM_DeserializeCommitRecord)->Arg(8)->Arg(1024)->Arg(1 << 20);

// The index in each key keeps entries from overwriting one another, so count entries are added; a
// count of 0 leaves the default settings.
UserSettings settings_with_shortcuts(int count) {
    UserSettings s;
    for (int i = 0; i < count; ++i) s.keyboard_shortcuts["action.command_" + std::to_string(i)] = "Ctrl+Shift+" + std::to_string(i);
    return s;
}

void BM_WriteSettings(benchmark::State& state) {
    auto settings = settings_with_shortcuts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto text = write_settings_json(settings);
        benchmark::DoNotOptimize(text);
    }
}
// The run with 0 shortcuts gives the base cost, and the difference from the run with 200 is the
// cost of the shortcuts.
BENCHMARK(BM_WriteSettings)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_ReadSettings(benchmark::State& state) {
    auto text = write_settings_json(settings_with_shortcuts(static_cast<int>(state.range(0)))).value();
    for (auto _ : state) {
        auto settings = read_settings_json(text);
        benchmark::DoNotOptimize(settings);
    }
}
BENCHMARK(BM_ReadSettings)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

// Entries are pushed straight into the list, with the limit set to the same count so the list is
// exactly full. Opening times rise by one second per entry, making the last one the newest.
RecentProjects recent_list(int count) {
    RecentProjects list;
    list.limit = static_cast<std::uint64_t>(count);
    for (int i = 0; i < count; ++i) {
        RecentProject e;
        e.path = "/home/user/Videos/Kestrova/Project " + std::to_string(i);
        e.name = "Project " + std::to_string(i);
        e.last_opened = ve_core::json::Timestamp{1700000000 + i, 250'000'000};
        // Even entries carry a thumbnail, resolution and frame rate and odd ones leave them unset:
        // of 1000 entries, 500 take each form, so both the filled and the unfilled case are
        // measured.
        if (i % 2 == 0) {
            e.thumbnail_path = e.path + "/thumbnail.png";
            e.resolution = std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
            e.frame_rate = 29.97;
        }
        list.projects.push_back(std::move(e));
    }
    return list;
}

void BM_WriteRecentProjects(benchmark::State& state) {
    auto list = recent_list(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto text = write_recent_projects_json(list);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteRecentProjects)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ReadRecentProjects(benchmark::State& state) {
    // The input is the writer's own output for the same list, so both directions handle the same
    // text.
    auto text = write_recent_projects_json(recent_list(static_cast<int>(state.range(0)))).value();
    for (auto _ : state) {
        auto list = read_recent_projects_json(text);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ReadRecentProjects)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
