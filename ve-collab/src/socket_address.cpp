#include "ve_collab/socket_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace ve_collab {

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> octets, std::uint16_t port) {
    SocketAddress a;
    std::copy(octets.begin(), octets.end(), a.octets_.begin());
    a.port_ = port;
    a.family_ = Family::V4;
    return a;
}

SocketAddress SocketAddress::v6(std::array<std::uint8_t, 16> octets, std::uint16_t port, std::uint32_t flow_label,
                                std::uint32_t scope_id) {
    SocketAddress a;
    a.octets_ = octets;
    a.port_ = port;
    a.flow_label_ = flow_label;
    a.scope_id_ = scope_id;
    a.family_ = Family::V6;
    return a;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    // The last colon marks the port: "[::1]:80" splits into "[::1]" and "80" despite the colons
    // inside the address.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    std::string_view port_text = text.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit, so the end check refuses "80x"; 70000 fits an
    // unsigned but fails the range check.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
        return std::nullopt;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string inner(host.substr(1, host.size() - 2));
        std::array<std::uint8_t, 16> octets{};
        if (inet_pton(AF_INET6, inner.c_str(), octets.data()) != 1) return std::nullopt;
        return v6(octets, static_cast<std::uint16_t>(port));
    }
    // inet_pton needs terminated text, hence the copy. IPv6 without brackets ends up here and is
    // refused.
    std::string inner(host);
    std::array<std::uint8_t, 4> octets{};
    if (inet_pton(AF_INET, inner.c_str(), octets.data()) != 1) return std::nullopt;
    return v4(octets, static_cast<std::uint16_t>(port));
}

std::string SocketAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (is_v4()) {
        inet_ntop(AF_INET, octets_.data(), buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(port_);
    }
    // The flow label and scope id are not printed, so parsing this text gives them back as parse's
    // defaults.
    inet_ntop(AF_INET6, octets_.data(), buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(port_);
}

}  // namespace ve_collab
