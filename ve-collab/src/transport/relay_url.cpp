/*
 * Reads a relay's address with libcurl's URL parser and writes it back in one fixed form. Only
 * https with a host and an optional port is accepted. The host is kept without IPv6 brackets,
 * which the address test relies on and text() puts back.
 */
#include "ve_collab/transport/relay_url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace ve_collab::transport {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

// One part of the URL; empty when it is missing.
std::string part_of(CURLU* url, CURLUPart which) {
    char* part = nullptr;
    std::string out;
    if (curl_url_get(url, which, &part, 0) == CURLUE_OK && part != nullptr) out = part;
    // libcurl allocates the part, so it is copied and then freed; freeing null does nothing.
    curl_free(part);
    return out;
}

}  // namespace

bool RelayUrl::host_is_address() const {
    // Sixteen bytes hold either kind of address; only the return value matters.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string RelayUrl::text() const {
    unsigned char buf[16];
    std::string shown = inet_pton(AF_INET6, host.c_str(), buf) == 1 ? "[" + host + "]" : host;
    if (port == 443) return "https://" + shown + "/";
    return "https://" + shown + ":" + std::to_string(port) + "/";
}

ve_core::expected<RelayUrl, std::string> parse_relay_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return ve_core::unexpected(std::string("bad relay url: out of memory"));
    // libcurl needs a terminated string, which a string_view does not promise.
    std::string copy(text);
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0);
    if (rc != CURLUE_OK) return ve_core::unexpected("bad relay url: " + std::string(curl_url_strerror(rc)));
    if (part_of(url.get(), CURLUPART_SCHEME) != "https") {
        return ve_core::unexpected(std::string("bad relay url: the scheme must be https"));
    }
    RelayUrl out;
    out.host = part_of(url.get(), CURLUPART_HOST);
    // libcurl returns an IPv6 host in its brackets: "[::1]" is stored as "::1".
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
        out.host = out.host.substr(1, out.host.size() - 2);
    }
    if (out.host.empty()) return ve_core::unexpected(std::string("bad relay url: no host"));
    if (!part_of(url.get(), CURLUPART_USER).empty() || !part_of(url.get(), CURLUPART_PASSWORD).empty() ||
        !part_of(url.get(), CURLUPART_QUERY).empty() || !part_of(url.get(), CURLUPART_FRAGMENT).empty()) {
        return ve_core::unexpected(std::string("bad relay url: only a host and a port are allowed"));
    }
    std::string path = part_of(url.get(), CURLUPART_PATH);
    // libcurl reports "/" for a URL without a path, so that form has to pass.
    if (!path.empty() && path != "/") {
        return ve_core::unexpected(std::string("bad relay url: only a host and a port are allowed"));
    }
    std::string port = part_of(url.get(), CURLUPART_PORT);
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            // Testing value before each digit keeps it from overflowing: "700000" stops at its
            // sixth digit, when value is 70000. "70000" gets through the loop and is refused by
            // the check after it.
            if (c < '0' || c > '9' || value > 65535) return ve_core::unexpected(std::string("bad relay url: bad port"));
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value == 0 || value > 65535) return ve_core::unexpected(std::string("bad relay url: bad port"));
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

}  // namespace ve_collab::transport
