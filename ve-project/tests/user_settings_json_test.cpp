/*
 * Checks the JSON form of user settings and of stored sign-in tokens in both directions. Input
 * text goes through the read functions and is compared as a value or as an error message, while
 * records go through the write functions and are compared as text, often read back afterwards.
 * Settings text leaves the tokens out, and the tokens have a compact form of their own. In the
 * case tables one input is paired with one message, and "ok" stands for a read that succeeded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records_test_support.hpp"
#include "ve_project/settings/stored_tokens.hpp"
#include "ve_project/settings/user_settings.hpp"

namespace ve_project {
namespace {

using testing::fixture;
using testing::message_of;
using testing::value_of;

// Joins the text without parsing it, so a case may hold input that a JSON builder would not
// produce, such as the same key twice.
std::string settings_with(std::string_view members) { return "{" + std::string(members) + "}"; }

TEST(UserSettingsJson, EmptyObjectReadsTheDefaultsAndWritesTheFullPrettyText) {
    auto settings = value_of(read_settings_json("{}"));
    EXPECT_EQ(settings, UserSettings::defaults());
    EXPECT_EQ(settings.theme, Theme::Dark);
    EXPECT_EQ(settings.proxy_settings.codec, "h264");
    EXPECT_FALSE(settings.auth.has_value());

    auto text = value_of(write_settings_json(settings));
    // The comparison with the fixture fixes key order, indentation and number forms as well as the
    // values.
    EXPECT_EQ(text, fixture("default_settings.json"));
    EXPECT_EQ(value_of(read_settings_json(text)), settings);
}

TEST(UserSettingsJson, NestedRecordsTakeDefaultsForMissingKeysAndRefuseNull) {
    auto s = value_of(read_settings_json(R"({"proxy_settings":{"codec":"hevc"}})"));
    // Starts from a default record and changes one member, so the comparison fails if a key left
    // out of the nested object reads as anything but its default.
    ProxySettings expected;
    expected.codec = "hevc";
    EXPECT_EQ(s.proxy_settings, expected);

    // The same null has two outcomes. For the optional auth it means signed out, but the nested
    // settings records may be left out and may not be null.
    EXPECT_FALSE(value_of(read_settings_json(R"({"auth":null})")).auth.has_value());
    EXPECT_EQ(message_of(read_settings_json(R"({"proxy_settings":null})")),
              "invalid type: null, expected struct ProxySettings");
    EXPECT_EQ(message_of(read_settings_json(R"({"timeline_settings":null})")),
              "invalid type: null, expected struct TimelineSettings");
}

// Leaves name and avatar_url unset so that the writer has to show them as null. The two token
// texts are distinctive enough to be searched for in the output.
UserSettings signed_in() {
    UserSettings s;
    AuthState auth;
    auth.access_token = "tok-ACCESS-1";
    auth.refresh_token = "tok-REFRESH-2";
    auth.user.clerk_id = "c";
    auth.user.email = "e@x";
    auth.user.plan = "pro";
    auth.expires_at = 1700000000;
    s.auth = auth;
    return s;
}

TEST(UserSettingsJson, SignInStateIsWrittenWithoutItsTokens) {
    auto text = value_of(write_settings_json(signed_in()));
    // This is the very end of the document, closing brace included, so auth has to be the last
    // key. The line breaks and indentation inside the raw string are part of the check.
    const std::string expected_auth = R"(  "auth": {
    "user": {
      "clerk_id": "c",
      "email": "e@x",
      "name": null,
      "avatar_url": null,
      "plan": "pro"
    },
    "expires_at": 1700000000
  }
})";
    // The sizes are unsigned. With a shorter text the subtraction below would wrap round and
    // substr would throw, so the test stops here first.
    ASSERT_GE(text.size(), expected_auth.size());
    EXPECT_EQ(text.substr(text.size() - expected_auth.size()), expected_auth);
    // Looks for the key names as well as the values, so an empty token member would fail too.
    for (const char* secret : {"access_token", "refresh_token", "tok-ACCESS-1", "tok-REFRESH-2"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    auto back = value_of(read_settings_json(text));
    ASSERT_TRUE(back.auth.has_value());
    // The missing token keys are no error on reading; they come back as empty strings while the
    // user is kept whole.
    EXPECT_EQ(back.auth->access_token, "");
    EXPECT_EQ(back.auth->refresh_token, "");
    EXPECT_EQ(back.auth->user, signed_in().auth->user);
}

TEST(UserSettingsJson, LegacyAuthCarryingTokensReadsThem) {
    auto s = value_of(read_settings_json(
        R"({"auth":{"access_token":"a","refresh_token":"r","user":{"clerk_id":"c","email":"e"},"expires_at":5}})"));
    ASSERT_TRUE(s.auth.has_value());
    EXPECT_EQ(s.auth->access_token, "a");
    EXPECT_EQ(s.auth->refresh_token, "r");
    EXPECT_EQ(s.auth->user.plan, "free");
}

TEST(UserSettingsJson, AuthAndProfileErrors) {
    // Records may also be given as arrays, filled by position. The three-element auth array ends
    // before expires_at, and ["c"] ends before email. ["c","e"] is enough for a user, because
    // name, avatar_url and plan can be left out.
    struct Case {
        const char* auth;
        const char* message;
    } cases[] = {
        {R"({"user":{"clerk_id":"c","email":"e"}})", "missing field `expires_at`"},
        {R"(["a","r",{"clerk_id":"c","email":"e"}])", "invalid length 3, expected struct AuthState with 4 elements"},
        {R"({"user":["c"],"expires_at":1})", "invalid length 1, expected struct UserProfile with 5 elements"},
        {R"({"user":{"clerk_id":"c"},"expires_at":1})", "missing field `email`"},
        {R"({"user":{"clerk_id":"c","email":"e","clerk_id":"d"},"expires_at":1})", "duplicate field `clerk_id`"},
        {R"({"user":{"clerk_id":"c","email":"e"},"expires_at":1})", "ok"},
        {R"({"user":["c","e"],"expires_at":1})", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(read_settings_json(settings_with(std::string(R"("auth":)") + c.auth))), c.message)
            << c.auth;
    }
    auto s = value_of(read_settings_json(R"({"auth":{"user":["c","e"],"expires_at":1}})"));
    EXPECT_FALSE(s.auth->user.name.has_value());
    EXPECT_FALSE(s.auth->user.avatar_url.has_value());
    EXPECT_EQ(s.auth->user.plan, "free");
}

TEST(StoredTokensJson, CompactFormAccessTokenFirst) {
    // The quote in a"b and the backslash in c\d each gain one backslash in the output.
    EXPECT_EQ(write_stored_tokens_json({"a\"b", "c\\d"}), R"({"access_token":"a\"b","refresh_token":"c\\d"})");
    StoredTokens expected{"a", "r"};
    EXPECT_EQ(value_of(read_stored_tokens_json(R"({"refresh_token":"r","access_token":"a"})")), expected);
    // Without keys the order decides: the access token comes first, then the refresh token.
    EXPECT_EQ(value_of(read_stored_tokens_json(R"(["a","r"])")), expected);
    EXPECT_EQ(message_of(read_stored_tokens_json(R"({"access_token":"a"})")), "missing field `refresh_token`");
    // The message gives the type of the input but not its text, so a token in the wrong place is
    // not repeated in an error. The integer errors for settings do quote the number.
    EXPECT_EQ(message_of(read_stored_tokens_json(R"("tok-SECRET")")),
              "invalid type: string, expected struct StoredTokens");
    EXPECT_EQ(message_of(read_stored_tokens_json(R"(["a"])")),
              "invalid length 1, expected struct StoredTokens with 2 elements");
}

TEST(StoredTokensJson, TokensThatAreNotUtf8AreStoredRepairedAndReadBack) {
    // The literal is split after \x80 because the following "e" is a hex digit and would be taken
    // into the escape. Of the invalid bytes, 80 becomes one replacement character EF BF BD, and C0
    // AF becomes two.
    const auto back = read_stored_tokens_json(write_stored_tokens_json({"tok\x80" "en", "\xC0\xAFrefresh"}));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->access_token, "tok\xEF\xBF\xBD" "en");
    EXPECT_EQ(back->refresh_token, "\xEF\xBF\xBD\xEF\xBF\xBDrefresh");
}

TEST(UserSettingsJson, ValueErrors) {
    // The numbers sit at the edges of their types. 2147483648 is one above the largest i32 and
    // 4294967296 one above the largest u32. In window_geometry the first two places accept
    // negatives, the third does not.
    struct Case {
        const char* members;
        const char* message;
    } cases[] = {
        {R"("theme":"Dark")", "unknown variant `Dark`, expected one of `light`, `dark`, `system`"},
        {R"("theme":{"system":null})", "ok"},
        {R"("timeline_settings":{"track_height":"huge"})",
         "unknown variant `huge`, expected one of `compact`, `normal`, `tall`"},
        {R"("window_geometry":[-10,-20,800,600])", "ok"},
        {R"("window_geometry":[1,2,3])", "invalid length 3, expected a tuple of size 4"},
        {R"("window_geometry":[1,2,3,4,5])", "trailing characters"},
        {R"("window_geometry":[0,0,-1,5])", "invalid value: integer `-1`, expected u32"},
        {R"("window_geometry":[2147483648,0,1,5])", "invalid value: integer `2147483648`, expected i32"},
        {R"("keyboard_shortcuts":null)", "invalid type: null, expected a map"},
        {R"("auto_save_interval":4294967296)", "invalid value: integer `4294967296`, expected u32"},
        {R"("default_resolution":[1])", "invalid length 1, expected a tuple of size 2"},
        {R"("default_frame_rate":null)", "invalid type: null, expected f64"},
        {R"("theme":"dark","theme":"light")", "duplicate field `theme`"},
        {R"("unknown":[1,{"x":2}])", "ok"},
        {R"("last_project_path":5)", "invalid type: integer `5`, expected path string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(read_settings_json(settings_with(c.members))), c.message) << c.members;
    }
    EXPECT_EQ(value_of(read_settings_json(R"({"theme":{"system":null}})")).theme, Theme::System);
}

TEST(UserSettingsJson, WindowGeometryIsWrittenOneNumberPerLine) {
    auto s = value_of(read_settings_json(R"({"window_geometry":[-10,-20,800,600]})"));
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(s.window_geometry, (WindowGeometry{-10, -20, 800, 600}));
    auto text = value_of(write_settings_json(s));
    EXPECT_NE(text.find("\"window_geometry\": [\n    -10,\n    -20,\n    800,\n    600\n  ],"), std::string::npos)
        << text;
}

TEST(UserSettingsJson, NumberAndMapForms) {
    auto s = value_of(read_settings_json(
        R"({"ui_scale":1.25,"default_frame_rate":30,"keyboard_shortcuts":{"b":"x","a":"y","b":"z"}})"));
    auto text = value_of(write_settings_json(s));
    // The repeated key "b" in the map keeps its last value, "z", whereas a repeated record field
    // is an error. Keys are written in order, "a" before "b", and the whole number 30 is written
    // as 30.0.
    EXPECT_NE(text.find("\"ui_scale\": 1.25,"), std::string::npos);
    EXPECT_NE(text.find("\"default_frame_rate\": 30.0,"), std::string::npos);
    EXPECT_NE(text.find("\"keyboard_shortcuts\": {\n    \"a\": \"y\",\n    \"b\": \"z\"\n  },"), std::string::npos)
        << text;
    // 1e39 is too large for a float. It is held at the largest finite value instead of becoming
    // infinity, with the sign kept.
    EXPECT_EQ(value_of(read_settings_json(R"({"ui_scale":1e39})")).ui_scale, 3.4028235e38f);
    EXPECT_EQ(value_of(read_settings_json(R"({"ui_scale":-1e39})")).ui_scale, -3.4028235e38f);
}

TEST(UserSettingsJson, WritingRefusesWhatCouldNotBeReadBack) {
    // The lambdas capture nothing and so convert to plain function pointers. FF cannot occur in
    // UTF-8, and C3 opens a two-byte character whose second byte is absent.
    struct Case {
        void (*change)(UserSettings&);
        const char* message;
    } cases[] = {
        {[](UserSettings& s) { s.last_project_path = std::string("/tmp/\xFF"); },
         "path contains invalid UTF-8 characters"},
        {[](UserSettings& s) { s.default_project_path = std::string("\xC3"); },
         "path contains invalid UTF-8 characters"},
        {[](UserSettings& s) { s.cache_settings.custom_path = std::string("\xFF"); },
         "path contains invalid UTF-8 characters"},
        {[](UserSettings& s) { s.ui_scale = std::numeric_limits<float>::quiet_NaN(); },
         "number `ui_scale` is not finite"},
        {[](UserSettings& s) { s.default_frame_rate = std::numeric_limits<double>::infinity(); },
         "number `default_frame_rate` is not finite"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps one bad member from hiding the next.
        UserSettings s;
        c.change(s);
        EXPECT_EQ(message_of(write_settings_json(s)), c.message);
    }
}

}  // namespace
}  // namespace ve_project
