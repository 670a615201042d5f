/*
 * Checks the token cache that sits between callers and the token store, using a fake store whose
 * counters show when the cache went to it. A load asks the store at most once and remembers the
 * answer, even when that is "no tokens"; a successful write or a clear settles the answer without
 * a read. Each test creates its store first and then the override that puts it in use, so the
 * override ends first. The last test covers expiry times against a fixed clock.
 */
#include <gtest/gtest.h>

#include "support/fake_token_store.hpp"
#include "ve_core/log.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/testing/token_store_override.hpp"

namespace ve_project {
namespace {

using testing::FakeTokenStore;
using testing::ScopedTokenStore;

TEST(TokenCache, NoItemIsReadOnceThenRemembered) {
    FakeTokenStore store;
    ScopedTokenStore use(store);
    EXPECT_FALSE(load_stored_tokens().has_value());
    EXPECT_FALSE(load_stored_tokens().has_value());
    // Two loads but one read: the absence of an item is remembered just as tokens would be.
    EXPECT_EQ(store.reads, 1);
    EXPECT_EQ(store.calls(), 1);
}

TEST(TokenCache, WrittenTokensAreServedWithoutReading) {
    FakeTokenStore store;
    ScopedTokenStore use(store);
    ASSERT_TRUE(write_stored_tokens("a\"q", "r\\s").has_value());
    // The quote and the backslash must be escaped in the stored JSON, or the item could not be
    // read back as the same tokens.
    EXPECT_EQ(*store.item, R"({"access_token":"a\"q","refresh_token":"r\\s"})");
    auto tokens = load_stored_tokens();
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(tokens->access_token, "a\"q");
    EXPECT_EQ(tokens->refresh_token, "r\\s");
    EXPECT_EQ(store.reads, 0);
}

TEST(TokenCache, FailedWriteLeavesCacheAsItWas) {
    FakeTokenStore store;
    ScopedTokenStore use(store);
    ASSERT_TRUE(write_stored_tokens("old-a", "old-r").has_value());
    store.fail_writes = true;
    auto r = write_stored_tokens("new-a", "new-r");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "store is read-only");
    // The old pair is still served, so the cache may change only after the store has accepted the
    // write.
    EXPECT_EQ(load_stored_tokens()->access_token, "old-a");
}

TEST(TokenCache, ItemFormsThatReadAsTokensOrNone) {
    struct Case {
        const char* item;
        bool tokens;
    };
    const Case cases[] = {
        {R"({"access_token":"a","refresh_token":"r"})", true},
        {R"({"refresh_token":"r","access_token":"a"})", true},
        {R"(["a","r"])", true},
        {R"( {"access_token":"a","refresh_token":"r","x":1} )", true},
        {R"({"access_token":"a"})", false},
        {"not json", false},
        {R"("a")", false},
    };
    // Each case gets a new store and override. The test relies on the cache starting empty with
    // each override, or tokens from one case would be served in the next.
    for (const auto& c : cases) {
        FakeTokenStore store;
        store.item = c.item;
        ScopedTokenStore use(store);
        auto tokens = load_stored_tokens();
        EXPECT_EQ(tokens.has_value(), c.tokens) << c.item;
        if (tokens) {
            // Comparing the values also shows that the object form goes by key, not by position:
            // the second case lists the refresh token first.
            EXPECT_EQ(*tokens, (StoredTokens{"a", "r"})) << c.item;
        }
    }
}

TEST(TokenCache, FailingReadCountsAsNoTokens) {
    FakeTokenStore store;
    store.item = R"(["a","r"])";
    store.fail_reads = true;
    ScopedTokenStore use(store);
    EXPECT_FALSE(load_stored_tokens().has_value());
    // The store now works and holds a valid pair, yet the next load still finds none, as the
    // failed read was remembered.
    store.fail_reads = false;
    EXPECT_FALSE(load_stored_tokens().has_value());  // remembered until tokens are stored again
    EXPECT_EQ(store.reads, 1);
}

TEST(TokenCache, ClearEmptiesCacheEvenWhenDeleteFails) {
    FakeTokenStore store;
    ScopedTokenStore use(store);
    ve_core::log::Capture log;
    ASSERT_TRUE(write_stored_tokens("a", "r").has_value());
    // Set after the write, so the pair is still in the store when the delete fails.
    store.fail_removes = true;
    UserSettings settings;
    settings.auth = AuthState{"a", "r", {"id", "e@x", std::nullopt, std::nullopt, "pro"}, 5};
    clear_auth_tokens(settings);
    EXPECT_FALSE(settings.auth.has_value());
    EXPECT_FALSE(load_stored_tokens().has_value());
    // Zero reads show that the clear left "no tokens" in the cache. A cache that was merely unset
    // would have read the leftover pair back.
    EXPECT_EQ(store.reads, 0);
    EXPECT_TRUE(log.contains("ve_project::settings", spdlog::level::warn,
                             "Failed to delete auth tokens from keychain: store refused delete"));
}

TEST(TokenCache, StoreAuthTokensReportsAndLogsAFailedWrite) {
    FakeTokenStore store;
    store.fail_writes = true;
    ScopedTokenStore use(store);
    ve_core::log::Capture log;
    UserSettings settings;
    AuthState auth{"secret-access", "secret-refresh", {"id", "e@x", std::nullopt, std::nullopt, "pro"}, 99};
    auto r = store_auth_tokens(settings, auth);
    ASSERT_FALSE(r.has_value());
    // The settings in memory take the new sign-in even though the store refused it, so it can
    // still be used from there.
    EXPECT_EQ(settings.auth, auth);
    EXPECT_TRUE(log.contains("ve_project::settings", spdlog::level::warn,
                             "Failed to store auth tokens in keychain: store is read-only"));
    // Both tokens start with "secret-", so one search covers either of them leaking into a log
    // message.
    for (const auto& rec : log.records()) EXPECT_EQ(rec.message.find("secret-"), std::string::npos);
}

TEST(AuthExpiry, BoundariesOfExpiryAndRefresh) {
    ve_core::ManualWallClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000)));
    ve_core::ScopedWallClock use(clock);
    auto at = [](std::int64_t offset) {
        AuthState a;
        // The clock stands at 1,000,000 seconds, so the offset is the number of seconds left until
        // expiry.
        a.expires_at = 1'000'000 + offset;
        return a;
    };
    // The second of expiry itself already counts as expired.
    EXPECT_TRUE(at(0).is_expired());
    EXPECT_TRUE(at(0).needs_refresh());
    EXPECT_FALSE(at(300).is_expired());
    // A refresh is due with 300 seconds or less left: at 300 it is needed, at 301 it is not.
    EXPECT_TRUE(at(300).needs_refresh());
    EXPECT_FALSE(at(301).is_expired());
    EXPECT_FALSE(at(301).needs_refresh());
    EXPECT_TRUE(at(-5).is_expired());
    AuthState far_past;
    // Subtracting the current time from the smallest value would overflow, so the check must reach
    // its answer without doing that.
    far_past.expires_at = std::numeric_limits<std::int64_t>::min();
    EXPECT_TRUE(far_past.needs_refresh());
    AuthState far_future;
    far_future.expires_at = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(far_future.needs_refresh());
    EXPECT_EQ(default_plan_free(), "free");
}

}  // namespace
}  // namespace ve_project
