#pragma once
// The secret of the token store's item: both account tokens in one compact
// JSON object, `access_token` first.
#include <string>
#include <string_view>

#include "ve_core/json/source.hpp"

namespace ve_project {

struct StoredTokens {
    std::string access_token;
    std::string refresh_token;
    friend bool operator==(const StoredTokens&, const StoredTokens&) = default;
};

// The whole secret text. Error texts never carry a token's value.
ve_core::json::Result<StoredTokens> read_stored_tokens_json(std::string_view text);
std::string write_stored_tokens_json(const StoredTokens& tokens);

}  // namespace ve_project
