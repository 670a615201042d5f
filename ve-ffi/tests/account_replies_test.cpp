/*
 * Checks how account service replies decode from JSON: which forms are accepted, what may be
 * absent and the exact text of each error. Small helpers turn text into the byte span the decoder
 * takes, reduce a result to its message and wrap members in a successful envelope. The last test
 * decodes the same profiles alone and inside a token reply and requires the same value or the same
 * error from both.
 */
#include <gtest/gtest.h>

#include <string>

#include "ve_core/json/reader.hpp"
#include "ve_ffi/auth/token_response.hpp"
#include "ve_ffi/auth/user_profile_response.hpp"

namespace ve_ffi {
namespace {

const std::string profile = R"({"clerk_id":"c","email":"e@x","name":"Ana","avatar_url":null,"plan":"pro"})";

// The span only borrows the characters, so the text has to outlive the call.
ve_core::json::Result<ApiResponse> reply(std::string_view text) {
    return ApiResponse::from_json_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Success is reported as "ok", so input that decodes against expectation fails the comparison with
// a readable value instead of a read of a missing error.
std::string message_of(std::string_view text) {
    auto r = reply(text);
    return r.has_value() ? std::string("ok") : r.error().message();
}

// Takes the members without their braces; the closing "}}" ends first the data object and then the
// envelope.
std::string data_with(std::string_view members) {
    return R"({"success":true,"data":{)" + std::string(members) + "}}";
}

// An array is read by position, in the order access token, refresh token, type, lifetime, user,
// and must give a value equal to the object form.
TEST(AccountReplies, TokenReplyReadsBothForms) {
    auto object = reply(data_with(R"("access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":3600,"user":)" + profile));
    ASSERT_TRUE(object.has_value()) << object.error().text();
    ASSERT_TRUE(object->data.has_value());
    EXPECT_EQ(object->data->expires_in, 3600u);
    EXPECT_EQ(object->data->user.name, "Ana");
    EXPECT_FALSE(object->data->user.avatar_url.has_value());

    auto array = reply(R"({"success":true,"data":["a","r","Bearer",3600,)" + profile + "]}");
    ASSERT_TRUE(array.has_value()) << array.error().text();
    EXPECT_EQ(*array, *object);
}

// A null data member and an absent one both read as empty. Only success is required, as the error
// for a lone data member shows.
TEST(AccountReplies, EnvelopeDataIsOptional) {
    for (const char* text : {R"({"success":true,"data":null})", R"({"success":false,"error":"nope"})"}) {
        auto r = reply(text);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_FALSE(r->data.has_value());
    }
    EXPECT_EQ(reply(R"({"success":false,"error":"nope"})")->error, "nope");
    // The envelope is read by position as well, so an array with one element is reported as too
    // short for its three fields.
    EXPECT_EQ(message_of("[true]"), "invalid length 1, expected struct ApiResponse with 3 elements");
    EXPECT_EQ(message_of(R"({"data":null})"), "missing field `success`");
    EXPECT_EQ(message_of(R"({"success":true,"data":5})"), "invalid type: integer `5`, expected struct TokenResponse");
    EXPECT_EQ(message_of(R"({"success":true} x)"), "trailing characters");
}

TEST(AccountReplies, TokenReplyErrors) {
    const std::string user = R"(,"user":)" + profile;
    // 3600.0 is refused for its type although it is a whole number, while -1 is an integer outside
    // the unsigned range and so an invalid value. When several members are missing, access_token
    // is the one named.
    struct Case {
        std::string members;
        const char* message;
    } cases[] = {
        {R"("access_token":"a","refresh_token":"r","expires_in":1)" + user, "missing field `token_type`"},
        {R"("access_token":"a","refresh_token":"r","token_type":"B","expires_in":3600.0)" + user,
         "invalid type: floating point `3600.0`, expected u64"},
        {R"("access_token":"a","refresh_token":"r","token_type":"B","expires_in":-1)" + user,
         "invalid value: integer `-1`, expected u64"},
        {R"("token_type":"B")", "missing field `access_token`"},
        {R"("access_token":"a","refresh_token":"r","token_type":"B","expires_in":1,"user":null)",
         "invalid type: null, expected struct UserProfileResponse"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(data_with(c.members)), c.message) << c.members;
}

// Names must match in case and full length, so the shortened "emai" and the longer "emails" both
// give no field.
TEST(AccountReplies, FieldFromNameMatchesExactly) {
    using F = UserProfileResponse::Field;
    EXPECT_EQ(UserProfileResponse::field_from_name("clerk_id"), F::ClerkId);
    EXPECT_EQ(UserProfileResponse::field_from_name("email"), F::Email);
    EXPECT_EQ(UserProfileResponse::field_from_name("name"), F::Name);
    EXPECT_EQ(UserProfileResponse::field_from_name("avatar_url"), F::AvatarUrl);
    EXPECT_EQ(UserProfileResponse::field_from_name("plan"), F::Plan);
    for (const char* other : {"Email", "emai", "emails", "", "PLAN"}) {
        EXPECT_FALSE(UserProfileResponse::field_from_name(other).has_value()) << other;
    }
}

// The sign-in callback reads a profile from text; a token reply reads one from
// its bytes. Both must agree, errors included.
TEST(AccountReplies, ProfileFromTextAndFromTokenReplyAgree) {
    // The list mixes profiles that decode with broken ones: a missing or repeated member, wrong
    // letter case, a short array, a wrong member type, and a string or null in place of the
    // object.
    const char* profiles[] = {
        R"({"clerk_id":"c","email":"e","plan":"free"})",
        R"({"clerk_id":"c","email":"e","name":null,"plan":"free"})",
        R"({"clerk_id":"c","email":"e","name":"N","avatar_url":"https://x/p.png","plan":"team","extra":[1]})",
        R"(["c","e",null,null,"pro"])",
        R"({"clerk_id":"c","email":"e"})",
        R"({"clerk_id":"c","Email":"e","plan":"free"})",
        R"({"clerk_id":"c","email":"e","plan":"free","plan":"pro"})",
        R"(["c","e"])",
        R"({"clerk_id":5,"email":"e","plan":"free"})",
        R"("c")",
        R"(null)",
    };
    for (const char* p : profiles) {
        auto direct = UserProfileResponse::from_json_text(p);
        // The user is the last member, so the profile can be appended as it is and "}}" closes the
        // rest.
        const std::string prefix = R"({"success":true,"data":{"access_token":"a","refresh_token":"r","token_type":"B","expires_in":1,"user":)";
        auto nested = reply(prefix + p + "}}");
        // This has to stop the test on a mismatch, since the branches below read the value or the
        // error of both results.
        ASSERT_EQ(direct.has_value(), nested.has_value()) << p;
        if (direct.has_value()) {
            EXPECT_EQ(*direct, nested->data->user) << p;
        } else {
            EXPECT_EQ(direct.error().message(), nested.error().message()) << p;
        }
    }
    // Agreement alone would also hold if both paths were wrong in the same way, so some messages
    // are pinned here.
    EXPECT_EQ(UserProfileResponse::from_json_text(R"({"clerk_id":"c","email":"e"})").error().message(),
              "missing field `plan`");
    // The misspelt "Email" is skipped like any unknown member, so the error reports email as
    // missing.
    EXPECT_EQ(UserProfileResponse::from_json_text(R"({"clerk_id":"c","Email":"e","plan":"p"})").error().message(),
              "missing field `email`");
    EXPECT_EQ(UserProfileResponse::from_json_text(R"(["c","e"])").error().message(),
              "invalid length 2, expected struct UserProfileResponse with 5 elements");
    // Absent optional members leave the fields empty, just as null does.
    auto absent = UserProfileResponse::from_json_text(R"({"clerk_id":"c","email":"e","plan":"p"})");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->name.has_value());
    EXPECT_FALSE(absent->avatar_url.has_value());
}

}  // namespace
}  // namespace ve_ffi
