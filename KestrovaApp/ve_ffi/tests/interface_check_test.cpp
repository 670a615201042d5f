// The once-only interface check. Each case runs in a fresh process, where no
// engine call has been made yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_engine.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/operations.hpp"

namespace kestrova::ve_ffi {
namespace {

std::string log_path(const char* name) {
    // The same path in the test and in the process it starts for the death test.
    std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "ve_ffi";
    std::filesystem::create_directories(dir);
    return (dir / (std::string(name) + "-calls.log")).string();
}

// A file that does not exist reads as no lines.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The order in which the check is expected to read the checksums.
std::vector<std::string> sorted_operation_names() {
    std::vector<std::string> names;
    for_each_operation([&](auto id) { names.emplace_back(decltype(id)::type::name); });
    std::sort(names.begin(), names.end());
    return names;
}

class InterfaceCheck : public ::testing::Test {
protected:
    // The child is a new run of the binary that executes only the current test. The once-only
    // check has therefore not run there, and the settings made inside the death test come before
    // it.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InterfaceCheck, AnotherContractVersionStopsBeforeAnythingElse) {
    // One version on each side of 26, so a newer engine is refused as well as an older one.
    for (std::uint32_t version : {25u, 27u}) {
        SCOPED_TRACE(version);
        std::string path = log_path("contract");
        // An old log could otherwise pass for this run's if the child stopped before opening the
        // file.
        std::filesystem::remove(path);
        EXPECT_EXIT(
            {
                fake::set_contract_version(version);
                fake::set_call_log_file(path);
                (void)brain_send("p", "m", 1.5, true);
            },
            ::testing::ExitedWithCode(70),
            "contract version is " + std::to_string(version) + ".*built for contract version 26.*Clean the build");
        // A single line shows that neither a checksum nor brain_send itself was called.
        EXPECT_EQ(read_lines(path), std::vector<std::string>{"ve_ffi_contract_version"});
    }
}

TEST_F(InterfaceCheck, ADifferingChecksumStopsAtThatOperation) {
    // Three names from different places in the sorted order. Flipping the lowest bit of the real
    // checksum always gives a different value.
    for (const char* differing : {"vc_status", "demo_plan", "tl_search"}) {
        SCOPED_TRACE(differing);
        std::string path = log_path("checksum");
        std::filesystem::remove(path);
        EXPECT_EXIT(
            {
                fake::set_checksum(differing, static_cast<std::uint16_t>(fake::table_checksum(differing) ^ 1));
                fake::set_call_log_file(path);
                (void)engine_version();
            },
            ::testing::ExitedWithCode(70), std::string("checksum of operation '") + differing + "'.*Clean the build");
        // The contract comes first, then each checksum in name order up to and including the
        // differing one. The operation asked for, engine_version, must not appear.
        std::vector<std::string> expected{"ve_ffi_contract_version"};
        for (const auto& name : sorted_operation_names()) {
            expected.push_back("ve_ffi_checksum_" + name);
            if (name == differing) break;
        }
        EXPECT_EQ(read_lines(path), expected);
    }
}

TEST_F(InterfaceCheck, RunsOnceWhenEightThreadsCallFirstTogether) {
    std::string path = log_path("once");
    std::filesystem::remove(path);
    // The child reports through its exit code, 0 only if all eight threads got the expected
    // answer. Its calls are read afterwards from the file.
    EXPECT_EXIT(
        {
            fake::set_call_log_file(path);
            std::atomic<int> ready{0};
            std::atomic<int> succeeded{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([&] {
                    ++ready;
                    // Spins until all eight threads have arrived, so that their first calls meet
                    // in the check.
                    while (ready.load() < 8) {
                    }
                    if (engine_version().empty()) ++succeeded;  // the fake's version text is empty
                });
            }
            for (auto& t : threads) t.join();
            (void)engine_version();
            std::_Exit(succeeded.load() == 8 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    auto lines = read_lines(path);
    auto count = [&](const std::string& prefix) {
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("ve_ffi_contract_version"), 1);
    EXPECT_EQ(count("ve_ffi_checksum_"), 54);
    // One call from each of the eight threads and one after they have joined.
    EXPECT_EQ(count("ve_ffi_fn_engine_version"), 9);
    // The check comes first, all 55 calls of it.
    ASSERT_GE(lines.size(), 55u);
    EXPECT_EQ(lines[0], "ve_ffi_contract_version");
    for (std::size_t i = 1; i < 55; ++i) EXPECT_EQ(lines[i].rfind("ve_ffi_checksum_", 0), 0u) << lines[i];
}

}  // namespace
}  // namespace kestrova::ve_ffi
