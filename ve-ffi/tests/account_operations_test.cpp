/*
 * Drives the account calls through the FFI boundary against a fake HTTP server: token renewal,
 * account status, sign-out, credits and shared reviews. The fixture points the account and proxy
 * addresses at that server and replaces the wall clock, so expiry can be tested to the second. A
 * typical test stores an account with sign_in, scripts replies, makes the call, and then checks
 * the decoded outcome together with the recorded requests, the stored tokens or the captured log.
 * The last test needs no fixture and checks which service addresses are accepted.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "account_test_support.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/log.hpp"
#include "ve_core/services.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/settings/account_listeners.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_test_http/fake_server.hpp"

namespace ve_ffi {
namespace {

using test::call_returning;
using test::call_void;
using test::error_of;
using test::result_of;
using ve_project::testing::read_file;
using ve_project::testing::ScopedEnv;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

// The fixture's clock starts here, and expiries are written as offsets from it.
constexpr std::int64_t now_s = 1'800'000'000;

// The null name and the team plan differ from what sign_in stores, so a test can tell that the
// profile was replaced together with the tokens.
constexpr std::string_view refresh_ok = R"({"success":true,"data":{"access_token":"new-access","refresh_token":"new-refresh",
"token_type":"Bearer","expires_in":3600,"user":{"clerk_id":"u1","email":"ana@example.com","name":null,"plan":"team"}}})";

// A signed-in user, a loopback account service and AI proxy, and a fixed clock.
class AccountOperations : public ::testing::Test {
protected:
    test::AccountSandbox sandbox;
    // Declared before the two environment overrides, whose initialisers call base_url().
    // Destruction runs in reverse, so the overrides are undone before the server goes away.
    FakeServer server;
    ScopedEnv account{"KESTROVA_ACCOUNT_URL", server.base_url()};
    ScopedEnv proxy{"KESTROVA_AI_PROXY_URL", server.base_url()};
    // Has to be declared before use_clock, which refers to it and must be destroyed first.
    ve_core::ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(now_s))};
    ve_core::ScopedWallClock use_clock{clock};

    // Stores an account that expires seconds_left after now_s; zero or a negative number gives one
    // that has already run out. The refresh token is fixed, and the request body checks rely on
    // it. A failed ASSERT leaves only this helper, so the calling test would still go on.
    void sign_in(std::int64_t seconds_left, std::string access = "old-access") {
        ve_project::UserSettings s;
        ve_project::AuthState auth{std::move(access), "old-refresh",
                                   {"u1", "ana@example.com", "Ana", std::nullopt, "pro"}, now_s + seconds_left};
        ASSERT_TRUE(ve_project::store_auth_tokens(s, auth).has_value());
        ASSERT_TRUE(ve_project::save_settings(s).has_value());
    }

    static test::Outcome access_token() { return call_returning(&ve_ffi_fn_auth_access_token); }
    // The result bytes are taken as the token text itself, which is meaningful only when the
    // call's code is 0.
    static std::string token_of(const test::Outcome& out) { return std::string(out.result.begin(), out.result.end()); }
};

// With 301 seconds left the token is one second outside the renewal window, so it comes back
// without any traffic. The next test covers the other side of the limit with 300.
TEST_F(AccountOperations, FreshTokenIsReturnedWithoutRequest) {
    sign_in(301);
    auto out = access_token();
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_EQ(token_of(out), "old-access");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AccountOperations, TokenDueIsRenewedOnce) {
    sign_in(300);
    server.script("POST", "/api/auth/refresh", ScriptedReply::json(200, std::string(refresh_ok)));
    auto out = access_token();
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_EQ(token_of(out), "new-access");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The refresh token in the body is the only credential sent; the old access token does not go
    // along as a bearer header.
    EXPECT_EQ(requests[0].body, R"({"refresh_token":"old-refresh"})");
    EXPECT_EQ(requests[0].header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_FALSE(requests[0].header("Authorization").has_value());

    // The token pair lives in the credential store alone, and the settings file must contain
    // neither of the new tokens.
    EXPECT_EQ(*sandbox.store.item, R"({"access_token":"new-access","refresh_token":"new-refresh"})");
    auto file = read_file(sandbox.settings_file());
    EXPECT_EQ(file.find("new-access"), std::string::npos);
    EXPECT_EQ(file.find("new-refresh"), std::string::npos);
    auto s = ve_project::load_settings();
    ASSERT_TRUE(s.has_value());
    // The expiry is counted from the fixture's clock: 1,800,000,000 plus the reply's 3600 gives
    // 1,800,003,600.
    EXPECT_EQ(s->auth->expires_at, now_s + 3600);
    EXPECT_EQ(s->auth->user.plan, "team");
    // sign_in stored the name Ana, and the null in the reply has to clear it rather than leave the
    // old value.
    EXPECT_FALSE(s->auth->user.name.has_value());
}

TEST_F(AccountOperations, UnreachableServiceFallsBackWhileTheTokenIsValid) {
    // Replaces the fixture's account address for this test with a port on which nothing listens,
    // so the renewal fails as a network error and not with an HTTP status.
    ScopedEnv nowhere("KESTROVA_ACCOUNT_URL", "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()));
    // 120 seconds is inside the 300-second window, so a renewal is tried, yet the old token is
    // still valid and can be returned when that fails.
    sign_in(120);
    ve_core::log::Capture log;
    auto out = access_token();
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(token_of(out), "old-access");
    bool warned = false;
    for (const auto& r : log.records()) {
        if (r.target == "ve_ffi" && r.level == spdlog::level::warn &&
            r.message.starts_with("token refresh failed: Network error: ")) {
            warned = true;
        }
        // Checked for each captured record, not just for the warning.
        EXPECT_EQ(r.message.find("old-access"), std::string::npos);
        EXPECT_EQ(r.message.find("old-refresh"), std::string::npos);
    }
    EXPECT_TRUE(warned);

    // Moves the clock exactly onto the expiry. With zero seconds left the old token no longer
    // counts as valid, so the same network failure now ends the call.
    clock.advance(std::chrono::seconds(120));
    auto expired = access_token();
    ASSERT_EQ(expired.code, 1);
    EXPECT_EQ(error_of(expired), FfiError::io("Your session expired. Open Settings and sign in again."));
}

// The caller gets the same session message for each kind of failure; the particular reason appears
// only in the log, which is why both are checked.
TEST_F(AccountOperations, RenewalFailureReasons) {
    struct Case {
        ScriptedReply reply;
        std::string reason_prefix;
    };
    // A refusal without text falls back to a general reason, while a given text is passed on. For
    // the 401 reply the status is reported and the body's error is not.
    const Case cases[] = {
        {ScriptedReply::json(200, R"({"success":false})"), "Unknown error"},
        {ScriptedReply::json(200, R"({"success":false,"error":"revoked"})"), "revoked"},
        {ScriptedReply::json(200, R"({"success":true,"data":{"access_token":"a","refresh_token":"r","expires_in":1,
            "user":{"clerk_id":"u","email":"e","plan":"p"}}})"),
         "Invalid response: missing field `token_type`"},
        {ScriptedReply::json(401, R"({"error":"no"})"), "Server error 401 Unauthorized"},
        {ScriptedReply::json(200, R"({"success":true})"), "No data in response"},
        {ScriptedReply::text(200, "<html>"), "Invalid response: "},
    };
    for (const auto& c : cases) {
        // Zero seconds left means there is no valid token to fall back on, so each failed renewal
        // must surface as an error. Storing the account anew gives each case the same start.
        sign_in(0);
        server.script("POST", "/api/auth/refresh", c.reply);
        ve_core::log::Capture log;
        auto out = access_token();
        ASSERT_EQ(out.code, 1) << c.reason_prefix;
        EXPECT_EQ(error_of(out).message, "Your session expired. Open Settings and sign in again.");
        bool found = false;
        for (const auto& r : log.records()) {
            if (r.target == "ve_ffi" && r.message.starts_with("token refresh failed: " + c.reason_prefix)) found = true;
        }
        EXPECT_TRUE(found) << c.reason_prefix;
    }
}

// Without sign_in there is no account at all, and the message differs from the one for an expired
// session.
TEST_F(AccountOperations, NoAccountAsksToSignIn) {
    auto out = access_token();
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io("Sign in to use AI \u2014 open Settings and choose Sign in."));
}

TEST_F(AccountOperations, TwoCallersNearExpirySendOneRenewal) {
    sign_in(100);
    // The 200 ms delay holds the first renewal open while the second thread arrives. That caller
    // has to wait for the result instead of sending its own request. After the renewal 3600
    // seconds are left, so the token counts as fresh.
    server.script("POST", "/api/auth/refresh",
                  ScriptedReply::json(200, std::string(refresh_ok)).after(std::chrono::milliseconds(200)));
    std::string a, b;
    std::thread t1([&] { a = token_of(access_token()); });
    std::thread t2([&] { b = token_of(access_token()); });
    // Both threads write to locals of this test, so they must be joined before a and b are read.
    t1.join();
    t2.join();
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(a, "new-access");
    EXPECT_EQ(b, "new-access");
}

// The signed-in flag depends on a non-empty access token, while the profile fields are filled
// whenever an account is stored.
TEST_F(AccountOperations, StatusOfEachAccountState) {
    auto out = result_of<FfiAuthStatus>(call_returning(&ve_ffi_fn_auth_status));
    EXPECT_EQ(test::lowered(out), test::lowered(FfiAuthStatus{false, "", "", ""}));

    // An empty access token reports signed out but still shows the stored email, name and plan.
    sign_in(1000, "");
    auto empty_token = result_of<FfiAuthStatus>(call_returning(&ve_ffi_fn_auth_status));
    EXPECT_EQ(test::lowered(empty_token), test::lowered(FfiAuthStatus{false, "ana@example.com", "Ana", "pro"}));

    sign_in(-1000, "tok");  // the expiry is not looked at
    auto signed_in = result_of<FfiAuthStatus>(call_returning(&ve_ffi_fn_auth_status));
    EXPECT_EQ(test::lowered(signed_in), test::lowered(FfiAuthStatus{true, "ana@example.com", "Ana", "pro"}));
}

// Forgetting the account locally must not depend on reaching the service: the call succeeds, the
// store is emptied and the settings hold a null account.
TEST_F(AccountOperations, SignOutWithoutNetworkStillForgetsTheAccount) {
    ScopedEnv nowhere("KESTROVA_ACCOUNT_URL", "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()));
    sign_in(1000);
    int changed = 0;
    // The listener captures changed by reference, so it is removed again before that local goes
    // out of scope.
    auto id = ve_project::add_account_changed_listener([&] { ++changed; });
    auto out = call_void(&ve_ffi_fn_auth_sign_out);
    ve_project::remove_account_changed_listener(id);
    EXPECT_EQ(out.code, 0);
    EXPECT_FALSE(sandbox.store.item.has_value());
    EXPECT_NE(read_file(sandbox.settings_file()).find("\"auth\": null"), std::string::npos);
    // One sign-out gives exactly one notification, although both the store and the settings
    // change.
    EXPECT_EQ(changed, 1);
}

TEST_F(AccountOperations, SignOutAsksTheServiceToRevoke) {
    sign_in(1000);
    // The 500 shows that a refused revocation does not make the sign-out fail either.
    server.script("POST", "/api/auth/logout", ScriptedReply::json(500, "{}"));
    EXPECT_EQ(call_void(&ve_ffi_fn_auth_sign_out).code, 0);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"refresh_token":"old-refresh"})");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST_F(AccountOperations, Credits) {
    sign_in(1000);
    // Only whole JSON numbers count as amounts. 40 and -3 are kept, while 12.5 and the string "7"
    // each read as 0 without failing the call.
    server.script("GET", "/v1/credits",
                  ScriptedReply::json(200, R"({"balance":12.5,"granted":40,"purchased":-3,"monthly_grant":"7",
                                               "plan":"pro"})"));
    auto out = call_returning(&ve_ffi_fn_credits_balance);
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto c = result_of<FfiCredits>(out);
    EXPECT_EQ(c.balance, 0);
    EXPECT_EQ(c.granted, 40);
    EXPECT_EQ(c.purchased, -3);
    EXPECT_EQ(c.monthly_grant, 0);
    EXPECT_EQ(c.plan, "pro");
    EXPECT_EQ(server.requests()[0].header("Authorization"), std::optional<std::string>("Bearer old-access"));

    // The balance is one more than the largest signed 64-bit integer, so it reads as 0 instead of
    // wrapping to a negative amount. The missing plan becomes "free".
    server.script("GET", "/v1/credits", ScriptedReply::json(200, R"({"balance":9223372036854775808})"));
    auto no_plan = result_of<FfiCredits>(call_returning(&ve_ffi_fn_credits_balance));
    EXPECT_EQ(no_plan.plan, "free");
    EXPECT_EQ(no_plan.balance, 0);

    // A body that is not JSON fails as a Parse error, whereas the 401 below gives an io error
    // naming the status.
    server.script("GET", "/v1/credits", ScriptedReply::text(200, "plain text"));
    auto text = call_returning(&ve_ffi_fn_credits_balance);
    ASSERT_EQ(text.code, 1);
    EXPECT_EQ(error_of(text).kind, FfiError::Kind::Parse);

    server.script("GET", "/v1/credits", ScriptedReply::json(401, R"({"error":"unauthorized"})"));
    auto denied = call_returning(&ve_ffi_fn_credits_balance);
    ASSERT_EQ(denied.code, 1);
    EXPECT_EQ(error_of(denied), FfiError::io("Server error 401 Unauthorized"));
}

// The missing account is noticed before anything is sent, hence the request count of zero.
TEST_F(AccountOperations, CreditsWithoutAccountPassTheSignInMessageOn) {
    auto out = call_returning(&ve_ffi_fn_credits_balance);
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io("Sign in to use AI \u2014 open Settings and choose Sign in."));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AccountOperations, ReviewCreate) {
    sign_in(1000);
    server.script("POST", "/api/review",
                  ScriptedReply::json(200, R"({"success":true,"data":{"token":"rv1","url":"https://r.test/rv1"}})"));
    auto out = call_returning(&ve_ffi_fn_review_create, test::arg("Cut 3"), test::arg("v3"));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto review = result_of<FfiReview>(out);
    EXPECT_EQ(review.token, "rv1");
    EXPECT_EQ(review.url, "https://r.test/rv1");
    auto request = server.requests()[0];
    EXPECT_EQ(request.body, R"({"title":"Cut 3","version_label":"v3"})");
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer old-access"));

    struct Case {
        std::string body;
        std::string message;
    };
    // Each of these replies has status 200, so the failure must be found in the body. Success has
    // to be the boolean true, not the string "true", and the token must not be empty. The
    // service's own error text is used when there is one, otherwise the fixed message.
    const Case failures[] = {
        {R"({"success":true})", "couldn't create review"},
        {R"({"success":"true","error":"quota"})", "quota"},
        {R"({"success":"true"})", "couldn't create review"},
        {R"({"success":true,"data":{"token":"","url":"u"},"error":"half"})", "half"},
        {R"({"success":false,"error":"no plan"})", "no plan"},
    };
    for (const auto& c : failures) {
        server.script("POST", "/api/review", ScriptedReply::json(200, c.body));
        auto f = call_returning(&ve_ffi_fn_review_create, test::arg("t"), test::arg("v"));
        ASSERT_EQ(f.code, 1) << c.body;
        EXPECT_EQ(error_of(f), FfiError::io(c.message)) << c.body;
    }
}

TEST_F(AccountOperations, ReviewComments) {
    // The server matches decoded paths; the raw target is checked below.
    server.script("GET", "/api/review/",
                  ScriptedReply::json(200, R"({"data":[
                      {"id":"1","author":"Kim","t":42,"body":"cut here","resolved":1},
                      {"id":"2","resolved":true,"t":1.5},
                      {"id":"3"},
                      {"id":"4","resolved":0},
                      "not an object"]})"),
                  ve_test_http::Match::Prefix);
    // The slash, question mark and hash would end the path segment if sent as they are. They must
    // arrive escaped as %2F, %3F and %23.
    auto out = call_returning(&ve_ffi_fn_review_comments, test::arg("a/b?c#d"));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto comments = result_of<Seq<FfiReviewComment>>(out);
    // The element that is not an object still takes a place in the list, as a default comment, so
    // five elements give five comments.
    ASSERT_EQ(comments.size(), 5u);
    EXPECT_EQ(comments[0].author, "Kim");
    EXPECT_EQ(comments[0].t, 42.0);
    // The flag may be a number as well as a boolean: 1 reads as resolved and 0, further down, as
    // unresolved. A missing flag is unresolved, and a missing time is 0.
    EXPECT_TRUE(comments[0].resolved);
    EXPECT_TRUE(comments[1].resolved);
    EXPECT_EQ(comments[1].t, 1.5);
    EXPECT_FALSE(comments[2].resolved);
    EXPECT_EQ(comments[2].t, 0.0);
    EXPECT_FALSE(comments[3].resolved);
    EXPECT_EQ(test::lowered(comments[4]), test::lowered(FfiReviewComment{}));
    auto request = server.requests()[0];
    EXPECT_EQ(request.target, "/api/review/a%2Fb%3Fc%23d/comments");
    // No account was stored in this test, so reading comments has to work signed out.
    EXPECT_FALSE(request.header("Authorization").has_value());

    server.script("GET", "/api/review/x/comments", ScriptedReply::json(404, R"({"error":"gone"})"));
    auto missing = call_returning(&ve_ffi_fn_review_comments, test::arg("x"));
    ASSERT_EQ(missing.code, 1);
    EXPECT_EQ(error_of(missing), FfiError::io("Server error 404 Not Found"));

    // An object where the list belongs counts as no comments, not as an error.
    server.script("GET", "/api/review/y/comments", ScriptedReply::json(200, R"({"data":{}})"));
    auto no_list = call_returning(&ve_ffi_fn_review_comments, test::arg("y"));
    ASSERT_EQ(no_list.code, 0);
    EXPECT_TRUE(result_of<Seq<FfiReviewComment>>(no_list).empty());
}

TEST_F(AccountOperations, TokensNeverReachTheLogEvenAtDebugLevel) {
    struct Case {
        const char* what;
        std::string access;
        std::string refresh;
    };
    // Tokens of any shape: the masking of token-shaped runs would miss the ones
    // without a digit, so the engine removes the texts it holds exactly.
    const std::vector<Case> cases = {
        {"token-shaped", "at_7Gh2kLm9Qp4Rs8Tu1Vw3", "rt_5Xy6Za7Bc8De9Fg0Hi1Jk"},
        {"without a digit", "accessTokenWithoutAnyDigit", "refreshTokenWithoutAnyDigitAtAll"},
        {"with slashes a JSON reply escapes", "at/slashed/accessToken", "rt/slashed/refreshTokenNoDigit"},
    };
    const std::string review = "rv_3Mn4Op5Qr6St7Uv8Wx9Yz";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ve_core::log::set_levels("debug");
        ve_core::log::Capture log;

        // A renewal refused by a service that echoes the refresh token back, once
        // as sent and once as a JSON writer escapes it.
        ve_project::UserSettings s;
        // The expiry equals the current time, so each access_token call below has to attempt a
        // renewal and fails when it is refused.
        ASSERT_TRUE(ve_project::store_auth_tokens(s, ve_project::AuthState{c.access, c.refresh,
                                                                           {"u1", "ana@example.com", "Ana",
                                                                            std::nullopt, "pro"},
                                                                           now_s})
                        .has_value());
        ASSERT_TRUE(ve_project::save_settings(s).has_value());
        std::string escaped;
        // append_quoted adds the surrounding quotes as well. The substr below drops the first and
        // last character so that the escaped text fits inside the scripted error string.
        ve_core::json::append_quoted(escaped, c.refresh);
        // Within the raw string \n is a JSON escape, so the decoded error has a line break between
        // two copies of the token, and both copies must be removed from the log.
        server.script("POST", "/api/auth/refresh",
                      ScriptedReply::json(200, R"({"success":false,"error":"refresh token )" + c.refresh +
                                                   R"( is revoked\nsent: )" + c.refresh + R"("})"));
        EXPECT_EQ(access_token().code, 1);
        server.script("POST", "/api/auth/refresh",
                      ScriptedReply::json(200, R"({"success":false,"error":"bad token )" +
                                                   escaped.substr(1, escaped.size() - 2) + R"("})"));
        EXPECT_EQ(access_token().code, 1);
        server.script("GET", "/api/review/", ScriptedReply::json(200, R"({"data":[]})"), ve_test_http::Match::Prefix);
        EXPECT_EQ(call_returning(&ve_ffi_fn_review_comments, test::arg(review)).code, 0);
        // Sign-out comes last because it forgets the account that the renewals above need. Its
        // refusal repeats the refresh token too.
        server.script("POST", "/api/auth/logout",
                      ScriptedReply::json(500, R"({"error":"cannot revoke )" + c.refresh + R"("})"));
        call_void(&ve_ffi_fn_auth_sign_out);
        ve_core::log::set_levels("");

        bool told_refusal = false;
        bool told_review_path = false;
        for (const auto& r : log.records()) {
            // The review token counts as a secret as well, since it is part of the request path.
            for (const std::string& secret : {c.access, c.refresh, review}) {
                EXPECT_EQ(r.message.find(secret), std::string::npos) << r.target << ": " << r.message;
            }
            // These fragments catch partial masking: a token of which only the front was replaced
            // would pass the whole-text search above but leave its tail, such as NoDigit, behind.
            EXPECT_EQ(r.message.find("NoDigit"), std::string::npos) << r.message;
            EXPECT_EQ(r.message.find("WithoutAnyDigit"), std::string::npos) << r.message;
            told_refusal = told_refusal || r.message.starts_with("token refresh failed: refresh token *** is revoked (");
            told_review_path = told_review_path || r.message.ends_with("/api/review/***/comments");
        }
        // Both flags prove that the records were written and masked. Without them an empty log
        // would pass the searches above.
        EXPECT_TRUE(told_refusal);
        EXPECT_TRUE(told_review_path);
    }
}

TEST(AccountAddresses, OverridesMustBeHttpsOrLoopback) {
    {
        // Plain http to a host that is not loopback is ignored with a warning, and both account
        // addresses go back to their defaults.
        ScopedEnv account("KESTROVA_ACCOUNT_URL", std::string("http://example.invalid"));
        ve_core::log::Capture log;
        EXPECT_EQ(ve_core::services::account_api_url(), ve_core::services::account_api_default);
        EXPECT_EQ(ve_core::services::account_web_url(), ve_core::services::account_web_default);
        bool warned = false;
        for (const auto& r : log.records()) warned |= r.level == spdlog::level::warn;
        EXPECT_TRUE(warned);
    }
    {
        // On loopback, plain http is accepted, and the one override serves both the API and the
        // web address.
        ScopedEnv account("KESTROVA_ACCOUNT_URL", std::string("http://127.0.0.1:4567"));
        EXPECT_EQ(ve_core::services::account_api_url(), "http://127.0.0.1:4567");
        EXPECT_EQ(ve_core::services::account_web_url(), "http://127.0.0.1:4567");
    }
    {
        // With both variables unset the built-in addresses are seen, and these must use https.
        ScopedEnv account("KESTROVA_ACCOUNT_URL", std::nullopt);
        ScopedEnv proxy("KESTROVA_AI_PROXY_URL", std::nullopt);
        for (const auto& url : {ve_core::services::account_api_url(), ve_core::services::account_web_url(),
                                ve_core::services::ai_proxy_url()}) {
            EXPECT_TRUE(url.starts_with("https://")) << url;
        }
    }
    auto refused = ve_core::http::HttpClient().send_blocking(ve_core::http::HttpRequest::get("http://example.invalid/x"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ve_core::http::HttpErrorKind::Send);
}

}  // namespace
}  // namespace ve_ffi
