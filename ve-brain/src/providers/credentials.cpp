/*
 * Chooses the token for Google calls: a configured proxy's JWT takes the place of the API key.
 */
#include "ve_brain/providers/credentials.hpp"

namespace ve_brain::providers {

std::string provider_auth_token(const GoogleClientConfig& config) {
    return config.proxy ? config.proxy->auth_jwt : config.api_key;
}

ve_core::expected<std::string, std::string> service_account_token() {
    return ve_core::unexpected(std::string(service_account_unavailable));
}

}  // namespace ve_brain::providers
