#pragma once
// The signed-in user's profile as the account service sends it: inside a
// token reply, and as the text the browser's sign-in callback passes on.
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/json/source.hpp"

namespace ve_ffi {

struct UserProfileResponse {
    std::string clerk_id;
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    std::string plan;
    friend bool operator==(const UserProfileResponse&, const UserProfileResponse&) = default;

    enum class Field { ClerkId, Email, Name, AvatarUrl, Plan };

    // The field a key names, compared byte for byte; none for any other key,
    // whose value is skipped. Both readers below match keys through it.
    static std::optional<Field> field_from_name(std::string_view key);

    // One profile at the source's position (object or array form; null refused).
    static ve_core::json::Result<UserProfileResponse> read_json(ve_core::json::Source& source);

    // A whole document: the profile with only whitespace around it.
    static ve_core::json::Result<UserProfileResponse> from_json_text(std::string_view text);
};

}  // namespace ve_ffi
