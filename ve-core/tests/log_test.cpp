/*
 * Checks which log records get through for a given level setting, and that the setting can come
 * from the environment. Levels are shared by the whole process, so tests set them before logging,
 * and some put the default back with an empty string. A Capture must exist before the record it is
 * to hold is logged. The environment case needs a fresh process, so the test program starts itself
 * again with one test selected.
 */
#include "ve_core/log.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Log, CapturesRecordsWithTargetLevelAndMessage) {
    ve_core::log::set_levels("info");
    ve_core::log::Capture capture;
    ve_core::log::logger("ve_project::settings").warn("settings file unreadable: {}", "x");
    EXPECT_TRUE(capture.contains("ve_project::settings", spdlog::level::warn, "settings file unreadable: x"));
}

TEST(Log, DebugIsOffByDefaultAndOnWhenAsked) {
    ve_core::log::set_levels("");
    ve_core::log::Capture capture;
    ve_core::log::logger("ve_ffi").debug("call list_projects");
    EXPECT_TRUE(capture.records().empty());
    ve_core::log::set_levels("debug");
    // The same logger name is asked for again after the level change, and the new level applies to
    // it.
    ve_core::log::logger("ve_ffi").debug("call list_projects");
    EXPECT_TRUE(capture.contains("ve_ffi", spdlog::level::debug, "call list_projects"));
    ve_core::log::set_levels("");
}

TEST(Log, PathLevelsApplyToTheModulesBelow) {
    // The bare "warn" is the level for targets that no path entry covers. A path entry covers
    // whole path parts: ve_collab::session is below ve_collab, ve_collabx is not.
    ve_core::log::set_levels("ve_collab=debug,warn");
    ve_core::log::Capture capture;
    ve_core::log::logger("ve_collab::session").debug("a");
    ve_core::log::logger("ve_collabx").info("b");
    ve_core::log::logger("ve_ffi").info("c");
    ve_core::log::logger("ve_ffi").warn("d");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "a");
    EXPECT_EQ(records[1].message, "d");
    ve_core::log::set_levels("");
}

}  // namespace

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs in a child process started by the test below, whose environment holds
// KESTROVA_LOG before any logger exists.
TEST(LogFromEnvironment, ChildSeesDebugRecords) {
    if (std::getenv("KESTROVA_LOG_TEST_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child process";
    ve_core::log::Capture capture;
    ve_core::log::logger("ve_ffi").debug("call engine_version");
    EXPECT_TRUE(capture.contains("ve_ffi", spdlog::level::debug, "call engine_version"));
}

TEST(LogFromEnvironment, KestrovaLogIsReadWhenTheFirstLoggerIsMade) {
    if (std::getenv("KESTROVA_LOG_TEST_CHILD") != nullptr) GTEST_SKIP();
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // An inherited value is dropped so that the child sees one KESTROVA_LOG entry, the one
        // added below.
        if (entry.rfind("KESTROVA_LOG=", 0) == 0) continue;
        env_strings.push_back(entry);
    }
    env_strings.push_back("KESTROVA_LOG=debug");
    env_strings.push_back("KESTROVA_LOG_TEST_CHILD=1");
    std::vector<char*> envp;
    // These pointers lead into the strings of env_strings, so that vector must not change again
    // before the spawn.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=LogFromEnvironment.ChildSeesDebugRecords";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit. The child's status is 0 when its
    // selected test did not fail.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
