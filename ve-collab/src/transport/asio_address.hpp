/*
 * Converts addresses in both directions by copying their bytes in network order, keeping the port
 * and, for IPv6, the scope id.
 */
#pragma once
// Between our socket addresses and asio's endpoints.
#include <asio/ip/tcp.hpp>

#include "ve_collab/socket_address.hpp"

namespace ve_collab::transport {

inline asio::ip::tcp::endpoint to_endpoint(const SocketAddress& a) {
    if (a.is_v4()) {
        asio::ip::address_v4::bytes_type b{};
        for (std::size_t i = 0; i < 4; ++i) b[i] = a.octets()[i];
        return {asio::ip::address_v4(b), a.port()};
    }
    // The scope id has to go along, since a link-local IPv6 address can't be reached without
    // knowing its interface.
    asio::ip::address_v6::bytes_type b{};
    for (std::size_t i = 0; i < 16; ++i) b[i] = a.octets()[i];
    return {asio::ip::address_v6(b, a.scope_id()), a.port()};
}

inline SocketAddress from_endpoint(const asio::ip::tcp::endpoint& e) {
    if (e.address().is_v4()) return SocketAddress::v4(e.address().to_v4().to_bytes(), e.port());
    auto v6 = e.address().to_v6();
    // A dual-stack socket reports an IPv4 peer as an IPv4-mapped IPv6 address. Unwrapping it gives
    // that peer the same form as one accepted on a plain IPv4 socket.
    if (v6.is_v4_mapped()) return SocketAddress::v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes(), e.port());
    std::array<std::uint8_t, 16> octets{};
    auto b = v6.to_bytes();
    for (std::size_t i = 0; i < 16; ++i) octets[i] = b[i];
    return SocketAddress::v6(octets, e.port(), 0, static_cast<std::uint32_t>(v6.scope_id()));
}

}  // namespace ve_collab::transport
