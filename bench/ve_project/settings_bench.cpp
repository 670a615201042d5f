// load_settings of a typical file (defaults, 50 shortcuts, an account) with the
// token cache warm, save_settings, and parsing the same text alone; counts
// token-store calls.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/settings/token_store.hpp"
#include "ve_project/testing/token_store_override.hpp"
#include "support/fake_token_store.hpp"
#include "support/user_folders.hpp"

namespace {


// Call this only while a ScopedTokenStore for the same store is in force: store_auth_tokens isn't
// handed the store, which is passed here just to reset its counter.
ve_project::UserSettings typical(ve_project::testing::FakeTokenStore& store) {
    ve_project::UserSettings s;
    for (int i = 0; i < 50; ++i) s.keyboard_shortcuts["action_" + std::to_string(i)] = "Ctrl+" + std::to_string(i);
    ve_project::AuthState auth{"access", "refresh", {"user_1", "ana@example.com", "Ana", std::nullopt, "pro"},
                               1'900'000'000};
    (void)ve_project::store_auth_tokens(s, auth);
    // Drops the calls made while storing the account, so callers start counting from zero.
    store.reset_calls();
    return s;
}

void BM_LoadSettingsWarm(benchmark::State& state) {
    ve_project::testing::UserFolders home;
    ve_project::testing::FakeTokenStore store;
    // Declared after the store so that it is destroyed first, ending the override before the store
    // it refers to goes away.
    ve_project::testing::ScopedTokenStore use(store);
    auto s = typical(store);
    // Writes the file that the loads below read.
    if (!ve_project::save_settings(s).has_value()) state.SkipWithError("save failed");
    (void)ve_project::load_settings();  // warms the cache
    // The save and the warming load may have reached the store; resetting here leaves only the
    // timed loads in the counter.
    store.reset_calls();
    for (auto _ : state) {
        auto loaded = ve_project::load_settings();
        benchmark::DoNotOptimize(loaded);
    }
    // A total over all iterations, not a figure per load.
    state.counters["token_store_calls"] = store.calls();
}
BENCHMARK(BM_LoadSettingsWarm)->Unit(benchmark::kMicrosecond);

void BM_ParseSettingsTextOnly(benchmark::State& state) {
    // Building the record stores tokens: keep them away from the user's own store.
    ve_project::testing::UserFolders home;
    ve_project::testing::FakeTokenStore store;
    ve_project::testing::ScopedTokenStore use(store);
    // The text is made once before the loop, which then parses it from memory.
    auto text = ve_project::write_settings_json(typical(store));
    for (auto _ : state) {
        auto parsed = ve_project::read_settings_json(*text);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseSettingsTextOnly)->Unit(benchmark::kMicrosecond);

void BM_SaveSettings(benchmark::State& state) {
    ve_project::testing::UserFolders home;
    ve_project::testing::FakeTokenStore store;
    ve_project::testing::ScopedTokenStore use(store);
    auto s = typical(store);
    // The same settings are saved each time, so every iteration writes equal content.
    for (auto _ : state) {
        if (!ve_project::save_settings(s).has_value()) state.SkipWithError("save failed");
    }
    // No reset is needed before the loop, since typical() ends with one and nothing touches the
    // store in between.
    state.counters["token_store_calls"] = store.calls();
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
