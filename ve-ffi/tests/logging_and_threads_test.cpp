/*
 * Checks that a call leaves a debug record only when the level admits it, and that many threads
 * can call the interface at once with each getting its own status codes and buffers.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ffi_test_support.hpp"
#include "ve_core/log.hpp"

namespace ve_ffi {
namespace {

using test::arg;
using test::Bytes;

int debug_records(const ve_core::log::Capture& capture) {
    int n = 0;
    // The condition adds 1 or 0, so only debug records of exactly this target are counted.
    for (const auto& r : capture.records()) n += r.target == "ve_ffi" && r.level == spdlog::level::debug;
    return n;
}

TEST(CallLogging, DebugRecordNamesTheOperationOnlyWhenAdmitted) {
    {
        ve_core::log::Capture capture;
        test::take(ve_ffi_fn_engine_version(nullptr));
        EXPECT_EQ(debug_records(capture), 0);
    }
    ve_core::log::set_levels("ve_ffi=debug");
    {
        ve_core::log::Capture capture;
        CallStatus status{};
        test::take(ve_ffi_fn_engine_version(&status));
        EXPECT_EQ(debug_records(capture), 1);
        EXPECT_TRUE(capture.contains("ve_ffi", spdlog::level::debug, "engine_version"));
    }
    ve_core::log::set_levels("");
}

TEST(Threads, ManyThreadsCallAtOnce) {
    Bytes junk_timeline(40, 0);  // an empty timeline is 32 bytes: 8 left over
    std::vector<std::thread> threads;
    // Shared by the eight threads, hence atomic. Failures are only counted in the loop and judged
    // once after the join.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10'000; ++i) {
                CallStatus s{};
                test::take(ve_ffi_fn_engine_version(&s));
                test::take(ve_ffi_fn_settings_get(&s));
                // Has to come before credits_balance, which reuses the same status and is expected
                // to set it to 1.
                wrong += s.code != 0;
                test::take(ve_ffi_fn_credits_balance(&s));
                wrong += s.code != 1;
                test::take(s.error_buf);
                // The error buffer has just been freed, so a fresh status keeps its old pointer
                // from being used again.
                s = CallStatus{};
                ve_ffi_fn_save_timeline(arg("/p"), arg(junk_timeline), &s);
                wrong += s.code != 2;
                test::take(s.error_buf);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace ve_ffi
