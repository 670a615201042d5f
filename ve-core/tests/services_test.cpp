/*
 * Checks where service addresses and time limits come from. Built-in addresses apply until an
 * environment variable overrides them, and each test changes the environment and then asks again,
 * so the lookups must not keep an earlier answer. The environment and the time limits belong to
 * the whole process, so the tests put back what they change.
 */
#include "ve_core/services.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ve_core/log.hpp"

namespace {

class ServicesTest : public ::testing::Test {
protected:
    // Runs even when an assertion ends the test early, so an override cannot leak into the next
    // test.
    void TearDown() override {
        ::unsetenv("KESTROVA_ACCOUNT_URL");
        ::unsetenv("KESTROVA_AI_PROXY_URL");
    }
};

TEST_F(ServicesTest, DefaultsAreHttps) {
    ::unsetenv("KESTROVA_ACCOUNT_URL");
    ::unsetenv("KESTROVA_AI_PROXY_URL");
    // Covers all four addresses in one pass; the failure message shows which one is wrong.
    for (const auto& url : {ve_core::services::account_api_url(), ve_core::services::account_web_url(),
                            ve_core::services::ai_proxy_url(), ve_core::services::update_url()}) {
        EXPECT_TRUE(url.starts_with("https://")) << url;
    }
}

TEST_F(ServicesTest, LoopbackOverrideIsTakenForBothAccountAddresses) {
    ::setenv("KESTROVA_ACCOUNT_URL", "http://127.0.0.1:4567", 1);
    ::setenv("KESTROVA_AI_PROXY_URL", "http://[::1]:99", 1);
    // One variable sets both account addresses. Plain http is accepted because the host is
    // loopback, here as IPv4 and below as bracketed IPv6.
    EXPECT_EQ(ve_core::services::account_api_url(), "http://127.0.0.1:4567");
    EXPECT_EQ(ve_core::services::account_web_url(), "http://127.0.0.1:4567");
    EXPECT_EQ(ve_core::services::ai_proxy_url(), "http://[::1]:99");
}

TEST_F(ServicesTest, PlainHttpOverrideOffThisMachineIsIgnoredWithAWarning) {
    ve_core::log::Capture capture;
    ::setenv("KESTROVA_ACCOUNT_URL", "http://example.invalid", 1);
    // The rejected override has no effect at all: both lookups fall back to their own default, and
    // these differ from the single override address.
    EXPECT_EQ(ve_core::services::account_api_url(), ve_core::services::account_api_default);
    EXPECT_EQ(ve_core::services::account_web_url(), ve_core::services::account_web_default);
    bool warned = false;
    for (const auto& r : capture.records()) {
        if (r.level == spdlog::level::warn && r.message.find("KESTROVA_ACCOUNT_URL") != std::string::npos) {
            warned = true;
            // The warning names the variable but must leave out the address it was given.
            EXPECT_EQ(r.message.find("example.invalid"), std::string::npos);
        }
    }
    EXPECT_TRUE(warned);
}

TEST_F(ServicesTest, TimeoutsCanBeShortenedByTests) {
    // The saved copy is put back at the end. The checks in between are EXPECTs, which carry on
    // after a failure, so the restore is still reached.
    auto saved = ve_core::services::timeouts();
    EXPECT_EQ(saved.renewal, std::chrono::seconds(30));
    EXPECT_EQ(saved.credits, std::chrono::seconds(15));
    ve_core::services::set_timeouts({std::chrono::milliseconds(5), std::chrono::milliseconds(5),
                                     std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
    EXPECT_EQ(ve_core::services::timeouts().review, std::chrono::milliseconds(5));
    ve_core::services::set_timeouts(saved);
}

}  // namespace

namespace {

TEST(RelayServiceSettings, DefaultOverrideAndNone) {
    ::unsetenv("KESTROVA_RELAY_URL");
    ::unsetenv("KESTROVA_RELAY_CA_FILE");
    // An empty optional does not equal a string, so this also checks that there is a value.
    EXPECT_EQ(ve_core::services::relay_url(), std::string(ve_core::services::relay_default));
    EXPECT_TRUE(ve_core::services::relay_url()->starts_with("https://"));
    EXPECT_FALSE(ve_core::services::relay_ca_file().has_value());

    ::setenv("KESTROVA_RELAY_URL", "https://127.0.0.1:4443/", 1);
    ::setenv("KESTROVA_RELAY_CA_FILE", "/tmp/ca.pem", 1);
    EXPECT_EQ(ve_core::services::relay_url(), "https://127.0.0.1:4443/");
    EXPECT_EQ(ve_core::services::relay_ca_file(), "/tmp/ca.pem");

    ::setenv("KESTROVA_RELAY_URL", "none", 1);
    // The word "none" turns the relay off and gives an empty result, unlike an unset variable,
    // which gives the default.
    EXPECT_FALSE(ve_core::services::relay_url().has_value());
    ::unsetenv("KESTROVA_RELAY_URL");
    ::unsetenv("KESTROVA_RELAY_CA_FILE");
}

}  // namespace

namespace {

TEST(StunServiceSettings, DefaultOverrideAndNone) {
    ::unsetenv("KESTROVA_STUN_URL");
    EXPECT_EQ(ve_core::services::stun_url(), std::string(ve_core::services::stun_default));
    // The port is written out in the default address, and the fallback below uses a different one.
    EXPECT_TRUE(ve_core::services::stun_url()->ends_with(":3478"));
    EXPECT_TRUE(std::string_view(ve_core::services::stun_fallback).ends_with(":19302"));
    ::setenv("KESTROVA_STUN_URL", "stun://198.18.0.2:3478", 1);
    EXPECT_EQ(ve_core::services::stun_url(), "stun://198.18.0.2:3478");
    ::setenv("KESTROVA_STUN_URL", "none", 1);
    // Follows the relay's rule: "none" means no server, not the default one.
    EXPECT_FALSE(ve_core::services::stun_url().has_value());
    ::unsetenv("KESTROVA_STUN_URL");
}

}  // namespace
