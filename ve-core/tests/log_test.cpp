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
    ve_core::log::logger("ve_ffi").debug("call list_projects");
    EXPECT_TRUE(capture.contains("ve_ffi", spdlog::level::debug, "call list_projects"));
    ve_core::log::set_levels("");
}

TEST(Log, PathLevelsApplyToTheModulesBelow) {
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
