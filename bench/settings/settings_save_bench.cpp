// One whole-record save through the bindings into the engine library, on a temporary
// data folder with the file token store, warm. Reports the median and 99th
// percentile of single saves, because the window makes them on the UI thread.
#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/neutral_values.hpp"
#include "kestrova/ve_ffi/operations.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace ffi = kestrova::ve_ffi;

bool prepare() {
    static const bool ready = [] {
        static std::string home = (std::filesystem::temp_directory_path() / "kestrova-save-bench-XXXXXX").string();
        if (::mkdtemp(home.data()) == nullptr) return false;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("KESTROVA_TOKEN_STORE", "file", 1);
        ffi::ensure_interface();
        return true;
    }();
    return ready;
}

void whole_record_save(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("no temporary folder or engine");
        return;
    }
    auto s = ffi::default_settings();
    (void)ffi::settings_set(s);  // warm: the file and folders exist
    std::vector<double> micros;
    for (auto _ : state) {
        s.auto_save = !s.auto_save;
        const auto start = std::chrono::steady_clock::now();
        auto saved = ffi::settings_set(s);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!saved.has_value()) state.SkipWithError("the engine refused the save");
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(whole_record_save)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
