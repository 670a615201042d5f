#pragma once
// Every AI request goes through the AI proxy: a service address becomes a path
// under the proxy's base, and the request carries the account's bearer token.
#include <string>
#include <string_view>

namespace ve_brain::providers {

struct AiProxyConfig {
    std::string proxy_base_url;
    std::string auth_jwt;
    friend bool operator==(const AiProxyConfig&, const AiProxyConfig&) = default;
};

// `base` without any trailing "/".
std::string_view trimmed_base(std::string_view base) noexcept;

// base + "/v1/p/" + service + "/" + what follows the host of `url` (its query kept);
// a `url` without "://" or without a path gives an empty rest.
std::string proxy_url(std::string_view base, std::string_view service, std::string_view url);

// base + "/v1/p/gcloud/" + `url` without its scheme: the Google Cloud host stays in
// the path so the proxy can forward to any of them.
std::string proxy_url_gcloud(std::string_view base, std::string_view url);

// "Bearer " + the proxy's token.
std::string proxy_bearer(const AiProxyConfig& proxy);

}  // namespace ve_brain::providers
