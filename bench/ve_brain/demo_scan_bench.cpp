// Repository scanning: walk and listing cost per entry, brief scan throughput
// and memory, and a collection that stops opening files once it has enough.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <random>
#include <string>

#include "ve_brain/demo/brief_scan.hpp"
#include "ve_brain/demo/component_sources.hpp"
#include "ve_brain/demo/ui_files.hpp"
#include "peak_memory.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace ve_brain::demo;

// Trees live for the whole run so each size is built once.
const ve_test::TempDir& workspace() {
    // Created on first use and removed when the process exits, so trees kept by one benchmark stay
    // valid for later ones.
    static ve_test::TempDir dir;
    return dir;
}

// A web repository of `files` recorded files under nested folders, with
// skipped dependency and dot folders around them.
std::filesystem::path web_tree(std::size_t files) {
    // Finished trees by file count. Callers asking for the same count share one directory, so a
    // file added by one of them is seen by the others.
    static std::map<std::size_t, std::filesystem::path> made;
    if (auto it = made.find(files); it != made.end()) return it->second;
    const auto root = workspace().mkdir("tree-" + std::to_string(files));
    std::mt19937 rng(42);
    const char* kinds[] = {"page.tsx", "Hero.tsx", "button.tsx", "panel.vue", "index.html", "util.ts", "style.css"};
    for (std::size_t i = 0; i < files; ++i) {
        // 97 and 13 have no common factor, so the pairs repeat only after 1,261 files. File 100
        // goes to src/f3/g9.
        const auto folder = "src/f" + std::to_string(i % 97) + "/g" + std::to_string(i % 13);
        // Paths are given relative to the workspace, hence root.filename(). The leading number
        // keeps names unique within a folder.
        workspace().write(root.filename() / folder / (std::to_string(i) + "-" + kinds[rng() % 7]), "export {}\n");
    }
    for (int i = 0; i < 200; ++i) {
        workspace().write(root.filename() / "node_modules" / ("p" + std::to_string(i)) / "index.tsx", "x");
        workspace().write(root.filename() / ".cache" / (std::to_string(i) + ".tsx"), "x");
    }
    // Recorded last, so a tree whose writing ended in an exception is not reused.
    made[files] = root;
    return root;
}

void BM_WalkAndList(benchmark::State& state) {
    const auto root = web_tree(static_cast<std::size_t>(state.range(0)));
    std::size_t entries = 0;
    for (auto _ : state) {
        // Each iteration walks the tree and then lists its UI files, so the time per entry below
        // covers both calls.
        entries = walk_repository(root).size();
        benchmark::DoNotOptimize(list_ui_files(root));
    }
    state.counters["entries"] = static_cast<double>(entries);
    // Entries in millions per second, inverted to microseconds per entry: 5,000 entries in 10 ms
    // give 0.5, inverted 2.
    state.counters["us_per_entry"] = benchmark::Counter(
        static_cast<double>(entries) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WalkAndList)->Arg(500)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_TokenScan(benchmark::State& state) {
    static const auto root = [] {
        const auto r = workspace().mkdir("tokens");
        std::string css;
        for (int i = 0; css.size() < 512 * 1024; ++i) {
            css += "  --c" + std::to_string(i % 50) + ": #3B82F6;\n  border-radius: 0.5rem;\n  color: red;\n";
        }
        // The loop overshoots, so the text is cut one byte short and closed with a line break,
        // which makes each file exactly 512 KiB.
        css.resize(512 * 1024 - 1);
        css += "\n";
        for (int i = 0; i < 100; ++i) workspace().write("tokens/style" + std::to_string(i) + ".css", css);
        return r;
    }();
    // Read after the files are written and before the first scan, so the counter shows only growth
    // beyond that point. Signed values keep the difference from wrapping.
    const long baseline = static_cast<long>(kestrova_bench::peak_kib());
    for (auto _ : state) benchmark::DoNotOptimize(scan_repository(root.string()));
    // Must match the tree above: 100 files of 512 KiB, 52,428,800 bytes per scan.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 100 * 512 * 1024);
    state.counters["peak_rss_above_baseline_kib"] = static_cast<double>(static_cast<long>(kestrova_bench::peak_kib()) - baseline);
}
BENCHMARK(BM_TokenScan)->Unit(benchmark::kMillisecond);

void BM_BriefScanWebRepository(benchmark::State& state) {
    // No other benchmark here uses 3,000 files, so the two files added below don't change a shared
    // tree.
    const auto root = web_tree(3'000);
    workspace().write(root.filename() / "package.json", R"({"name": "orbit-web", "dependencies": {"next": "1"}})");
    workspace().write(root.filename() / "README.md", "# Orbit\n\nPlan demos fast.\n\n## Features\n- Fast\n");
    for (auto _ : state) benchmark::DoNotOptimize(scan_repository(root.string()));
}
BENCHMARK(BM_BriefScanWebRepository)->Unit(benchmark::kMillisecond);

void BM_CollectComponents(benchmark::State& state) {
    const auto root = web_tree(5'000);
    std::size_t opened = 0;
    for (auto _ : state) {
        // Opened anew in each iteration, so files_opened() covers one collection rather than a
        // running total. The opening is part of the time.
        auto confined = ve_core::fs::ConfinedRoot::open(root);
        benchmark::DoNotOptimize(collect_components(*confined, grounding_budget_bytes));
        opened = confined->files_opened();
    }
    state.counters["files_opened"] = static_cast<double>(opened);
}
BENCHMARK(BM_CollectComponents)->Unit(benchmark::kMillisecond);

}  // namespace
