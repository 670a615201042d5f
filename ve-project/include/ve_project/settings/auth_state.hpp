#pragma once
// The sign-in state kept in the settings. Its two tokens belong to the record
// in memory but live in the token store: the settings writer never emits them.
#include <cstdint>
#include <optional>
#include <string>

namespace ve_project {

struct UserProfile {
    std::string clerk_id;
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    std::string plan = "free";
    friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

struct AuthState {
    std::string access_token;
    std::string refresh_token;
    UserProfile user;
    std::int64_t expires_at = 0;  // unix time, seconds
    friend bool operator==(const AuthState&, const AuthState&) = default;
};

}  // namespace ve_project
