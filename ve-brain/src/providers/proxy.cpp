/*
 * Rewrites provider addresses so that requests go through a proxy, and builds the bearer value for
 * it.
 */
#include "ve_brain/providers/proxy.hpp"

#include <fmt/format.h>

namespace ve_brain::providers {

std::string_view trimmed_base(std::string_view base) noexcept {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

// Drops scheme and host: with base "B/" and service "s", a path of a/b gives "B/v1/p/s/a/b".
// Without a scheme or path, rest stays empty.
std::string proxy_url(std::string_view base, std::string_view service, std::string_view url) {
    std::string_view rest;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        std::string_view after = url.substr(scheme + 3);
        if (auto slash = after.find('/'); slash != std::string_view::npos) rest = after.substr(slash + 1);
    }
    return fmt::format("{}/v1/p/{}/{}", trimmed_base(base), service, rest);
}

// Unlike proxy_url, keeps the host as the first path segment.
std::string proxy_url_gcloud(std::string_view base, std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url = url.substr(scheme + 3);
    return fmt::format("{}/v1/p/gcloud/{}", trimmed_base(base), url);
}

std::string proxy_bearer(const AiProxyConfig& proxy) { return "Bearer " + proxy.auth_jwt; }

}  // namespace ve_brain::providers
