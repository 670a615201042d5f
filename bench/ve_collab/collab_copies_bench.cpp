// Copies of the engine as collaborators run them: one process each, with its own
// home, on loopback, every joiner publishing presence at the application's rate
// (ten times a second). How long an edit takes from one copy's save to the
// other's live timeline, joiner to host and host to joiner, with 1, 4 and 16
// joiners; and how much processor time the host spends while 16 joiners sit idle.
//
// KESTROVA_BENCH_COLLAB_DRIVER names another build's driver program, so the same
// runs measure an earlier build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver_copy.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrova_collab_driver::DriverCopy;

fs::path driver_program() {
    if (const char* other = std::getenv("KESTROVA_BENCH_COLLAB_DRIVER")) return other;
    // The driver lies beside the engine library.
    return fs::path(KESTROVA_REELCORE_PATH).parent_path() / "kestrova_collab_driver";
}

int markers(DriverCopy& copy, const fs::path& project) { return std::stoi(copy.ok("timeline " + project.string())); }

// A host and `n` joiners in one session, every joiner publishing presence.
struct Session {
    ve_test::TempDir tmp;
    std::unique_ptr<DriverCopy> host;
    fs::path host_project;
    std::vector<std::unique_ptr<DriverCopy>> joiners;
    std::vector<fs::path> projects;

    Session(int n, bool playing) {
        host = std::make_unique<DriverCopy>(driver_program(), tmp.path() / "host");
        host_project = tmp.path() / "host" / "project";
        fs::create_directories(host_project);
        host->ok("edits " + host_project.string() + " seed 1");
        const std::string code = host->ok("start " + host_project.string());
        host->ok("name host");
        for (int i = 0; i < n; ++i) {
            const std::string name = "j" + std::to_string(i);
            joiners.push_back(std::make_unique<DriverCopy>(driver_program(), tmp.path() / name));
            projects.push_back(tmp.path() / name / "project");
            fs::create_directories(projects.back());
        }
        std::vector<std::future<std::string>> joins;
        for (int i = 0; i < n; ++i) {
            joins.push_back(std::async(std::launch::async, [&, i] {
                return joiners[i]->ok("join " + code + " " + projects[i].string(), std::chrono::seconds(180));
            }));
        }
        for (auto& j : joins) j.get();
        for (int i = 0; i < n; ++i) {
            joiners[i]->ok("name j" + std::to_string(i));
            // An earlier driver has no playback; its presence goes out every tick anyway.
            if (playing) (void)joiners[i]->ask("playing on");
        }
    }
};

// Seconds from a save on `from` until `to`'s live timeline holds it.
double edit_latency(DriverCopy& from, const fs::path& from_project, DriverCopy& to, const fs::path& to_project,
                    const std::string& tag) {
    const int before = markers(to, to_project);
    const auto t0 = Clock::now();
    from.ok("edits " + from_project.string() + " " + tag + " 1");
    while (markers(to, to_project) <= before) {
        if (Clock::now() - t0 > std::chrono::seconds(120)) return 120.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void BM_EditLatencyWithPresence(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Session session(n, true);
    // Presence from everyone is flowing before the first edit.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<double> to_host, to_joiner;
    // Edits fall anywhere in the sender's update interval, not in step with it.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause_ms(0, 500);
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 30; ++i, ++round) {
            const int j = round % n;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
            to_host.push_back(edit_latency(*session.joiners[j], session.projects[j], *session.host,
                                           session.host_project, "j" + std::to_string(round)));
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
            to_joiner.push_back(edit_latency(*session.host, session.host_project, *session.joiners[j],
                                             session.projects[j], "h" + std::to_string(round)));
        }
    }
    state.counters["to_host_p50_ms"] = 1000 * quantile(to_host, 0.50);
    state.counters["to_host_p95_ms"] = 1000 * quantile(to_host, 0.95);
    state.counters["to_joiner_p50_ms"] = 1000 * quantile(to_joiner, 0.50);
    state.counters["to_joiner_p95_ms"] = 1000 * quantile(to_joiner, 0.95);
}
BENCHMARK(BM_EditLatencyWithPresence)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HostCpuWithIdleJoiners(benchmark::State& state) {
    Session session(16, false);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double percent = 0;
    for (auto _ : state) {
        const double cpu0 = session.host->cpu_seconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double cpu = session.host->cpu_seconds() - cpu0;
        percent = 100 * cpu / std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["host_cpu_percent"] = percent;
}
BENCHMARK(BM_HostCpuWithIdleJoiners)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
