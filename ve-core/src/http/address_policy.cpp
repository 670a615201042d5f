/*
 * Judges whether a URL may be contacted and returns its scheme, host and path when it may. Both
 * checks start from parse_url, which leaves the splitting to libcurl's own URL parser, the library
 * that later makes the transfer. check_address accepts https to any host and http to loopback,
 * while check_public_address accepts both schemes but no user name or password.
 */
#include "ve_core/http/address_policy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

namespace ve_core::http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char* p) const noexcept { curl_free(p); }
};

// A part the URL lacks makes libcurl report an error, which becomes an empty string here; callers
// test for empty rather than for failure.
std::string part(CURLU* u, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
    // libcurl allocated the text, so it has to go back through curl_free, even if the string copy
    // throws.
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(raw);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// One parse for both policies; the handle stays for the parts only some of them read.
using ParsedUrl = std::pair<std::unique_ptr<CURLU, UrlDeleter>, UrlOrigin>;

ve_core::expected<ParsedUrl, HttpError> parse_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return ve_core::unexpected(HttpError::send("out of memory"));
    std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return ve_core::unexpected(HttpError::send("malformed URL"));
    }
    UrlOrigin origin{lower(part(u.get(), CURLUPART_SCHEME)), lower(part(u.get(), CURLUPART_HOST)),
                     part(u.get(), CURLUPART_PATH)};
    if (origin.scheme.empty() || origin.host.empty()) {
        return ve_core::unexpected(HttpError::send("malformed URL"));
    }
    return ParsedUrl{std::move(u), std::move(origin)};
}

}  // namespace

ve_core::expected<UrlOrigin, HttpError> parse_origin(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return ve_core::unexpected(std::move(parsed.error()));
    return std::move(parsed->second);
}

bool is_loopback_host(std::string_view host) noexcept {
    if (host == "localhost" || host == "localhost.") return true;
    std::string h(host);
    // libcurl gives an IPv6 host in its brackets, which inet_pton does not take, so [::1] is
    // tested as ::1.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
        in6_addr a6{};
        if (inet_pton(AF_INET6, h.c_str(), &a6) != 1) return false;
        if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
    }
    in_addr a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4) != 1) return false;
    return (ntohl(a4.s_addr) >> 24) == 127;
}

ve_core::expected<UrlOrigin, HttpError> check_address(std::string_view url) {
    auto origin = parse_origin(url);
    if (!origin) return origin;
    if (origin->scheme == "https") return origin;
    if (origin->scheme == "http" && is_loopback_host(origin->host)) return origin;
    return ve_core::unexpected(HttpError::send(fmt::format(
        "refused address {}://{}: only https, or plain http to this machine, is allowed", origin->scheme,
        origin->host)));
}

ve_core::expected<UrlOrigin, HttpError> check_public_address(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return ve_core::unexpected(std::move(parsed.error()));
    auto& [u, origin] = *parsed;
    if (origin.scheme != "http" && origin.scheme != "https") {
        return ve_core::unexpected(HttpError::send(
            fmt::format("refused address {}://{}: only http or https is allowed", origin.scheme, origin.host)));
    }
    // parse_url does not copy credentials into the origin, so they are read from the kept handle;
    // a user name alone is enough to refuse.
    if (!part(u.get(), CURLUPART_USER).empty() || !part(u.get(), CURLUPART_PASSWORD).empty()) {
        return ve_core::unexpected(HttpError::send(
            fmt::format("refused address {}://{}: it carries credentials", origin.scheme, origin.host)));
    }
    return std::move(origin);
}

bool is_allowed_address(std::string_view url) { return check_address(url).has_value(); }

}  // namespace ve_core::http
