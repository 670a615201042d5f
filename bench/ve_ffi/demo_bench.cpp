// The demo operations' own costs: finishing a scene document with large images,
// the plan store's lookup under its lock, and planning against an instant
// director compared with the repository scan and grounding read alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peak_memory.hpp"
#include "signed_in_user.hpp"
#include "ve_brain/demo/brief_scan.hpp"
#include "ve_brain/demo/component_sources.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_ffi/demo/demo_operations.hpp"
#include "ve_ffi/demo/demo_plan_store.hpp"
#include "ve_ffi/demo/scene_finishing.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary directory owned by this object: created on construction, removed with everything in
// it on destruction.
struct BenchFolder {
    fs::path path;
    BenchFolder() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
        // path is set only once the directory exists.
        std::string pattern = (fs::temp_directory_path() / "kestrova-demo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~BenchFolder() {
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Creates the parent folders first, so rel may be nested. The temporary stream closes at the
    // end of its statement, so the file is complete when write returns.
    void write(const std::string& rel, const std::string& bytes) const {
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel, std::ios::binary) << bytes;
    }
};

// 200 KB of markup with ten logo tokens and one token for each of eight references.
void BM_FinishSceneHtml(benchmark::State& state) {
    BenchFolder dir;
    // 8 MiB for the logo; the eight references below are 1 MiB each.
    dir.write("repo/logo.png", std::string(std::size_t{8} << 20, 'L'));
    std::vector<std::string> refs;
    for (int i = 1; i <= 8; ++i) {
        // Each reference gets its own fill byte, from 'b' for r1.png to 'i' for r8.png, so no two
        // files are alike.
        dir.write("r" + std::to_string(i) + ".png", std::string(std::size_t{1} << 20, static_cast<char>('a' + i)));
        // References are passed as full paths, while the logo further down is a name relative to
        // the repo folder. refs[0] is r1.png, as the tokens count from 1.
        refs.push_back((dir.path / ("r" + std::to_string(i) + ".png")).string());
    }
    std::string doc = "<!DOCTYPE html><html><head><title>x</title></head><body>";
    for (int i = 0; i < 10; ++i) doc += "<img src=\"__KESTROVA_LOGO__\">";
    for (int i = 1; i <= 8; ++i) doc += "<img src=\"__KESTROVA_REFERENCE_" + std::to_string(i) + "__\">";
    while (doc.size() < 200'000) doc += "<div class=\"row\"><span>Orbit dashboard</span></div>\n";
    doc += "</body></html>";
    const std::optional<std::string> logo = "logo.png";
    const std::string repo = (dir.path / "repo").string();

    std::size_t out_size = 0;
    double peak_extra_mb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // finish_scene_html consumes its input, so every round needs a new copy, made while the
        // clock is paused.
        std::string input = doc;
        // Reset after the copy, so the input's own memory belongs to the baseline and not to the
        // extra.
        const std::size_t before = kestrova_bench::reset_peak();
        state.ResumeTiming();
        std::string out = ve_ffi::demo::finish_scene_html(std::move(input), logo, repo, refs);
        state.PauseTiming();
        out_size = out.size();
        // All three terms are in KiB. With a baseline of 50,000, a peak of 90,000 and a 20 MiB
        // result (20,480 KiB), the extra is 19,520 KiB, about 19.1 after the division below.
        // Working in double lets the difference go negative without wrapping; the maximum then
        // stays at its old value.
        const double extra_kib = double(kestrova_bench::peak_kib()) - double(before) - double(out_size) / 1024.0;
        peak_extra_mb = std::max(peak_extra_mb, extra_kib / 1024.0);
        benchmark::DoNotOptimize(out);
        // Timing resumes before out leaves scope, so freeing the finished document is measured.
        state.ResumeTiming();
    }
    // Throughput counts the finished document with its images, not the 200 KB of markup that goes
    // in.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_size));
    state.counters["finished_mb"] = double(out_size) / 1e6;
    state.counters["peak_above_finished_mb"] = peak_extra_mb;
}
BENCHMARK(BM_FinishSceneHtml)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lookup and "copy" of a plan under the lock, 12 plans, sources of the given size each.
ve_ffi::demo::DemoPlanStore& lookup_store(std::size_t source_bytes) {
    // One store per source size, kept for the life of the process. The mutex is needed because
    // eight benchmark threads can arrive together, and only the first may fill a slot. The
    // returned reference stays valid after unlocking, since slots are never erased or replaced.
    static std::map<std::size_t, std::unique_ptr<ve_ffi::demo::DemoPlanStore>> stores;
    static std::mutex m;
    std::lock_guard lock(m);
    auto& slot = stores[source_bytes];
    if (!slot) {
        slot = std::make_unique<ve_ffi::demo::DemoPlanStore>();
        for (int i = 0; i < 12; ++i) {
            auto plan = std::make_shared<ve_ffi::demo::StoredPlan>();
            plan->components.push_back({"src/page.tsx", std::string(source_bytes, 'x')});
            // Stamped with the store's own clock, and before the add, which moves the plan away.
            plan->created = slot->now();
            slot->add("plan-" + std::to_string(i), std::move(plan));
        }
    }
    return *slot;
}

// Run with empty sources and with 196,608-byte ones: if a lookup copied the plan's sources, the
// second would be slower. The time includes building the id string.
void BM_PlanStoreLookup(benchmark::State& state) {
    auto& store = lookup_store(static_cast<std::size_t>(state.range(0)));
    // Threads start at different plans and wrap after twelve: thread 3 asks for plan-3 up to
    // plan-11, then plan-0.
    int i = state.thread_index();
    for (auto _ : state) {
        auto plan = store.find("plan-" + std::to_string(i++ % 12));
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_PlanStoreLookup)->Arg(0)->Arg(196'608)->Threads(1)->Threads(8)->UseRealTime();

// A synthetic React repository of 3,000 files.
struct SyntheticRepo {
    // Owns the files that path points into, so both live and die together.
    BenchFolder dir;
    std::string path;
    SyntheticRepo() {
        path = (dir.path / "repo").string();
        dir.write("repo/package.json", R"({"name":"synthetic","dependencies":{"react":"18"}})");
        dir.write("repo/src/theme.css", ":root { --brand: #123456; }");
        for (int i = 0; i < 3'000; ++i) {
            // The remainder picks the folder family and i / 100 its number: file 250 has remainder
            // 1 and goes to src/components2. That makes 90 folders of 33 or 34 files.
            const std::string folder = (i % 3 == 0) ? "src/app/page" : (i % 3 == 1) ? "src/components" : "lib/util";
            dir.write("repo/" + folder + std::to_string(i / 100) + "/file" + std::to_string(i) + ".tsx",
                      "export function Screen" + std::to_string(i) + "() { return <main>Screen</main>; }\n" +
                          std::string(400, ' '));
        }
    }
};

// Built on first use and shared by both benchmarks below, so they read identical files and the
// 3,000 writes happen once.
SyntheticRepo& synthetic_repo() {
    static SyntheticRepo repo;
    return repo;
}

// The baseline for BM_DemoPlanInstantDirector: what scanning and reading the same repository cost
// with no planning around them.
void BM_ScanAndGroundingRead(benchmark::State& state) {
    auto& repo = synthetic_repo();
    for (auto _ : state) {
        auto brief = ve_brain::demo::scan_repository(repo.path);
        auto components = ve_brain::demo::collect_components(fs::path(repo.path), ve_brain::demo::grounding_budget_bytes);
        benchmark::DoNotOptimize(brief);
        benchmark::DoNotOptimize(components);
    }
}
BENCHMARK(BM_ScanAndGroundingRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs demo_plan against a local server with a canned reply, so no model's thinking time is
// measured. Both service addresses are set through the environment before the loop and unset
// before the server is destroyed.
void BM_DemoPlanInstantDirector(benchmark::State& state) {
    auto& repo = synthetic_repo();
    kestrova_bench::SignedInUser user;
    ve_test_http::FakeServer server(true);
    std::string reply = R"({"candidates":[{"content":{"parts":[{"text":)";
    // The scene list travels as a JSON string inside the JSON reply, so its quotes must be
    // escaped; pasted in raw, it would end the text value early.
    ve_core::json::append_quoted(reply, R"({"scenes":[{"id":1,"kind":"title","text":"Go","duration_secs":3}]})");
    reply += "}]}}]}";
    server.always("POST", "/v1/p/google/v1beta/models/gemini-3.1-pro-preview:generateContent",
                  ve_test_http::ScriptedReply::json(200, reply));
    // The same server also answers this account request, since both variables below hold its
    // address.
    server.always("POST", "/api/user/usage/increment", ve_test_http::ScriptedReply::json(200, "{}"));
    ::setenv("KESTROVA_AI_PROXY_URL", server.base_url().c_str(), 1);
    ::setenv("KESTROVA_ACCOUNT_URL", server.base_url().c_str(), 1);
    for (auto _ : state) {
        // Each plan is discarded within the timed loop, so plans do not pile up between rounds.
        // SkipWithError does not leave the loop body, so the else keeps a failed plan's id from
        // being read.
        auto plan = ve_ffi::demo::demo_plan(repo.path, {}, "gemini", "", {});
        if (!plan.has_value()) state.SkipWithError(plan.error().message.c_str());
        else ve_ffi::demo::demo_discard(plan->id);
        benchmark::DoNotOptimize(plan);
    }
    ::unsetenv("KESTROVA_AI_PROXY_URL");
    ::unsetenv("KESTROVA_ACCOUNT_URL");
}
BENCHMARK(BM_DemoPlanInstantDirector)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
