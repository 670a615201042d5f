// auth_access_token with a fresh token (network requests and token-store calls are
// counted: after the first call there should be none), and reading a 2 KiB sign-in
// callback target.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ve_core/http/percent_encoding.hpp"
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/auth/sign_in_callback.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/testing/token_store_override.hpp"
#include "ve_test_http/fake_server.hpp"
#include "signed_in_user.hpp"
#include "support/fake_token_store.hpp"
#include "support/user_folders.hpp"

namespace {


void BM_AuthAccessTokenFresh(benchmark::State& state) {
    // Declared first so that it outlives the other objects here, and its address is in the
    // environment before the user is set up and the first token is asked for.
    ve_test_http::FakeServer server;  // any request would be unscripted and counted
    ::setenv("KESTROVA_ACCOUNT_URL", server.base_url().c_str(), 1);
    kestrova_bench::SignedInUser user;
    auto& store = user.store;
    (void)ve_ffi::auth::auth_access_token();
    // The call above is the warm-up; clearing the count here leaves only the store calls made in
    // the loop.
    store.reset_calls();
    for (auto _ : state) {
        auto token = ve_ffi::auth::auth_access_token();
        if (!token.has_value()) state.SkipWithError("no token");
        benchmark::DoNotOptimize(token);
    }
    // The server's count is not cleared after the warm-up, so a request made by that first call
    // would show here too.
    state.counters["network_requests"] = static_cast<double>(server.request_count());
    state.counters["token_store_calls"] = store.calls();
    ::unsetenv("KESTROVA_ACCOUNT_URL");
}
BENCHMARK(BM_AuthAccessTokenFresh)->Unit(benchmark::kMicrosecond);

void BM_CallbackParse(benchmark::State& state) {
    std::string user = R"({"clerk_id":"user_2abcdefghijklmnop","email":"someone@example.com","name":"Some One",)"
                       R"("avatar_url":"https://img.example.com/a/)" +
                       std::string(300, 'a') + R"(.png","plan":"pro"})";
    // Fixed-length runs stand for the tokens and the state, which keeps the size the same in each
    // run. The user JSON is percent-encoded because its quotes and braces cannot stand raw in a
    // query; each quote grows to three characters.
    std::string target = "/callback?access_token=" + std::string(930, 'A') + "&refresh_token=" +
                         std::string(500, 'R') + "&expires_in=3600&state=" + std::string(32, 'f') +
                         "&user=" + ve_core::http::percent_encode(user);
    // Reports the real length, so a change to the parts above shows beside the timing.
    state.counters["target_bytes"] = static_cast<double>(target.size());
    for (auto _ : state) {
        auto cb = ve_ffi::auth::read_sign_in_callback(target);
        if (!cb.has_value()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(cb);
    }
}
BENCHMARK(BM_CallbackParse)->Unit(benchmark::kMicrosecond);

}  // namespace
