#pragma once
// The process-wide cache of the stored account tokens, and the operations that
// store, read and clear them. The cache's lock is never held while the token store
// is called or JSON is read or written.
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_project/settings/auth_state.hpp"
#include "ve_project/settings/stored_tokens.hpp"
#include "ve_project/settings/user_settings.hpp"

namespace ve_project {

// Writes both tokens to the token store; on success the cache holds them. The error
// is the store's text (never a token); the cache is then unchanged.
ve_core::expected<void, std::string> write_stored_tokens(std::string_view access_token,
                                                          std::string_view refresh_token);

// The cached tokens, reading the store once when the cache is unread. A failing or
// unreadable item counts as no tokens.
std::optional<StoredTokens> load_stored_tokens();

// Writes the tokens of `auth` to the store and puts `auth` (tokens included, in
// memory only) into `settings`. A failing store write is logged as a warning and
// also returned, so that a sign-in can refuse to go on; the caller saves.
ve_core::expected<void, std::string> store_auth_tokens(UserSettings& settings, AuthState auth);

// Deletes the stored item, empties the cache and removes `auth` from `settings`. A
// failing delete is only logged; the caller saves.
void clear_auth_tokens(UserSettings& settings);

}  // namespace ve_project
