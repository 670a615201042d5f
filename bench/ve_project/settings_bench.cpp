// load_settings of a typical file (defaults, 50 shortcuts, an account) with the
// token cache warm, save_settings, and parsing the same text alone; counts
// token-store calls.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/settings/token_store.hpp"
#include "ve_project/testing/token_store_override.hpp"

namespace {

namespace fs = std::filesystem;

class CountingStore final : public ve_project::TokenStore {
public:
    std::atomic<int> calls{0};
    std::optional<std::string> item;
    ve_core::expected<std::optional<std::string>, std::string> read() override {
        ++calls;
        return item;
    }
    ve_core::expected<void, std::string> write(std::string_view secret) override {
        ++calls;
        item = std::string(secret);
        return {};
    }
    ve_core::expected<bool, std::string> remove() override {
        ++calls;
        item.reset();
        return true;
    }
    std::string_view kind() const noexcept override { return "counting"; }
};

struct BenchHome {
    fs::path root;
    BenchHome() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-settings-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root = pattern;
        ::setenv("HOME", root.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~BenchHome() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

ve_project::UserSettings typical(CountingStore& store) {
    ve_project::UserSettings s;
    for (int i = 0; i < 50; ++i) s.keyboard_shortcuts["action_" + std::to_string(i)] = "Ctrl+" + std::to_string(i);
    ve_project::AuthState auth{"access", "refresh", {"user_1", "ana@example.com", "Ana", std::nullopt, "pro"},
                               1'900'000'000};
    (void)ve_project::store_auth_tokens(s, auth);
    store.calls = 0;
    return s;
}

void BM_LoadSettingsWarm(benchmark::State& state) {
    BenchHome home;
    CountingStore store;
    ve_project::testing::ScopedTokenStore use(store);
    auto s = typical(store);
    if (!ve_project::save_settings(s).has_value()) state.SkipWithError("save failed");
    (void)ve_project::load_settings();  // warms the cache
    store.calls = 0;
    for (auto _ : state) {
        auto loaded = ve_project::load_settings();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["token_store_calls"] = store.calls.load();
}
BENCHMARK(BM_LoadSettingsWarm)->Unit(benchmark::kMicrosecond);

void BM_ParseSettingsTextOnly(benchmark::State& state) {
    CountingStore store;
    auto text = ve_project::write_settings_json(typical(store));
    for (auto _ : state) {
        auto parsed = ve_project::read_settings_json(*text);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseSettingsTextOnly)->Unit(benchmark::kMicrosecond);

void BM_SaveSettings(benchmark::State& state) {
    BenchHome home;
    CountingStore store;
    ve_project::testing::ScopedTokenStore use(store);
    auto s = typical(store);
    for (auto _ : state) {
        if (!ve_project::save_settings(s).has_value()) state.SkipWithError("save failed");
    }
    state.counters["token_store_calls"] = store.calls.load();
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
