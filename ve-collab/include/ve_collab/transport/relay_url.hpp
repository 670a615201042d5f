#pragma once
// A relay's address: "https://host[:port]/", port 443 when none is given.
#include <cstdint>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace ve_collab::transport {

struct RelayUrl {
    std::string host;  // a name or an address, IPv6 without brackets
    std::uint16_t port = 443;

    // The canonical form: "https://host/" or "https://host:port/".
    std::string text() const;
    // True when the host is an IP address rather than a name.
    bool host_is_address() const;

    friend bool operator==(const RelayUrl&, const RelayUrl&) = default;
};

// Anything beyond scheme, host and port (a user, a path other than "/", a query)
// is refused: the relay's address carries nothing else.
ve_core::expected<RelayUrl, std::string> parse_relay_url(std::string_view text);

}  // namespace ve_collab::transport
