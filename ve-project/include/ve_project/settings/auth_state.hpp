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

    // Renewal starts this long before the access token expires.
    static constexpr std::int64_t refresh_margin_seconds = 300;

    // The engine clock, in whole seconds, has reached `expires_at`.
    bool is_expired() const noexcept;
    // The engine clock is within the last 300 seconds before `expires_at`, or later.
    bool needs_refresh() const noexcept;
};

// The plan of a profile that names none.
std::string default_plan_free();

}  // namespace ve_project
