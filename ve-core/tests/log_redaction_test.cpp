/*
 * Checks how text is made fit for the log: token-shaped runs, a path segment and secrets the
 * caller holds are replaced by a mask. Masking by shape works on the text alone, while
 * loggable_server_text also cuts to the first line, adds a byte count and can take a list of held
 * secrets for what shape cannot catch. The tests are tables of input and exact output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ve_core/log_redaction.hpp"

namespace ve_core::log {
namespace {

TEST(LogRedaction, TokenShapedRunsAreMasked) {
    struct Case {
        std::string_view text;
        std::string_view masked;
    };
    const Case cases[] = {
        {"refresh token rt_5Xy6Za7Bc8De9Fg0 is revoked", "refresh token *** is revoked"},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.c2lnbmF0dXJl", "***"},
        {"Bearer abcdefgh12345678, again abcdefgh12345678", "Bearer ***, again ***"},
        // Words, numbers and short ids stay readable.
        {"Invalid response: missing field `token_type`", "Invalid response: missing field `token_type`"},
        {"Server error 401 Unauthorized", "Server error 401 Unauthorized"},
        {"request 1234567890123456789 failed", "request 1234567890123456789 failed"},
        {"abc123", "abc123"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_token_shaped(c.text), c.masked) << c.text;
}

TEST(LogRedaction, RequestPathsLoseTheirTokens) {
    struct Case {
        std::string_view path;
        std::string_view logged;
    };
    // The segment after /api/review/ is masked whatever its shape, so even "short" goes, and an
    // escaped slash (%2F) does not end it. Elsewhere only a token-shaped segment is masked, which
    // leaves "refresh" readable.
    const Case cases[] = {
        {"/api/review/short/comments", "/api/review/***/comments"},
        {"/api/review/a%2Fb%3Fc%23d/comments", "/api/review/***/comments"},
        {"/api/review", "/api/review"},
        {"/api/review/", "/api/review/"},
        {"/v1/files/f1a2b3c4d5e6f7a8b9c0", "/v1/files/***"},
        {"/api/auth/refresh", "/api/auth/refresh"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(loggable_path(c.path), c.logged) << c.path;
}

TEST(LogRedaction, ServerTextsKeepTheirFirstLineAndLength) {
    EXPECT_EQ(loggable_server_text("revoked"), "revoked (7 bytes)");
    // The count covers the whole text before masking and cutting: 29 bytes in the first line, 1
    // newline and 31 bytes in the second make 61.
    EXPECT_EQ(loggable_server_text("bad token rt_5Xy6Za7Bc8De9Fg0\nsecond line rt_5Xy6Za7Bc8De9Fg0"),
              "bad token *** (61 bytes)");
    // The two-byte character fills bytes 200 and 201, so a cut after 200 bytes would split it; the
    // text ends after 199 instead. The count is 199 + 2 + 50 = 251.
    const std::string long_line = std::string(199, 'a') + "\xC3\xA9" + std::string(50, 'b');
    EXPECT_EQ(loggable_server_text(long_line), std::string(199, 'a') + "… (251 bytes)");
}

TEST(LogRedaction, HeldSecretsAreRemovedWhateverTheirShape) {
    // No digit: not token-shaped, so only the exact removal keeps it out.
    const std::vector<std::string> held = {"refreshTokenWithoutAnyDigitsAtAll", "access/with/slashes+plus", "ab"};
    struct Case {
        std::string text;
        std::string logged;
    };
    // A held secret is also found in its JSON-escaped form, where each slash is written as \/.
    const std::vector<Case> cases = {
        {"invalid refresh token refreshTokenWithoutAnyDigitsAtAll", "invalid refresh token *** (55 bytes)"},
        {R"({"error":"bad token \"access\/with\/slashes+plus\""})", R"({"error":"bad token \"***\""} (52 bytes))"},
        {"first line\nrefreshTokenWithoutAnyDigitsAtAll", "first line (44 bytes)"},
        // Secrets too short to tell from words stay.
        {"ab cd", "ab cd (5 bytes)"},
    };
    for (const auto& c : cases) {
        const std::string out = loggable_server_text(c.text, held);
        EXPECT_EQ(out, c.logged) << c.text;
        EXPECT_EQ(out.find("WithoutAnyDigits"), std::string::npos);
        EXPECT_EQ(out.find("slashes"), std::string::npos);
    }
    EXPECT_EQ(remove_secrets("x secret y secret", std::vector<std::string>{"secret"}, "[hidden]"),
              "x [hidden] y [hidden]");
}

}  // namespace
}  // namespace ve_core::log
