// What the bindings log: operation names, never values passed or returned.
#include <gtest/gtest.h>

#include "fake_engine_fixture.hpp"
#include "ve_core/log.hpp"

namespace kestrova::ve_ffi {
namespace {

// Runs the wrappers against the fake engine and inspects the records a Capture collects. The
// fixture turns on debug records for the binding target, because the call records are written at
// that level, and puts the level back to info afterwards. Each test makes its Capture before the
// calls it inspects.
class BindingLogging : public test::FakeEngineTest {
protected:
    void SetUp() override {
        test::FakeEngineTest::SetUp();
        ve_core::log::set_levels("kestrova::ve_ffi=debug");
    }
    void TearDown() override {
        ve_core::log::set_levels("info");
        test::FakeEngineTest::TearDown();
    }
};

TEST_F(BindingLogging, AccessTokenAppearsInNoRecord) {
    fake::script_result("auth_access_token", test::bytes_of("tok-SECRET-1"));
    ve_core::log::Capture capture;
    auto token = auth_access_token();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(*token == "tok-SECRET-1", true);
    auto records = capture.records();
    // Without this check an empty capture would pass the loop below with nothing examined.
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) EXPECT_EQ(record.message.find("SECRET"), std::string::npos);
    EXPECT_TRUE(capture.contains("kestrova::ve_ffi", spdlog::level::debug, "call auth_access_token"));
}

TEST_F(BindingLogging, EachCallsDebugRecordNamesOnlyItsOperation) {
    ve_core::log::Capture capture;
    (void)brain_send("/private/project", "my secret plan", 2.0, false);
    (void)settings_set(FfiSettings{});
    (void)collab_set_presence("Ann", 1.0, "clip-9", -1.0);
    std::vector<std::string> debug;
    for (const auto& record : capture.records()) {
        if (record.level == spdlog::level::debug) debug.push_back(record.message);
    }
    // Comparing the whole list also fixes count and order: one debug record per call, with no
    // argument text in it.
    EXPECT_EQ(debug, (std::vector<std::string>{"call brain_send", "call settings_set", "call collab_set_presence"}));
}

TEST_F(BindingLogging, DebugRecordsAreOffByDefault) {
    // Replaces the debug level that SetUp has just chosen.
    ve_core::log::set_levels("info");
    ve_core::log::Capture capture;
    (void)engine_version();
    for (const auto& record : capture.records()) EXPECT_NE(record.level, spdlog::level::debug);
}

}  // namespace
}  // namespace kestrova::ve_ffi
