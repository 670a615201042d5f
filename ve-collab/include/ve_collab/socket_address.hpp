#pragma once
// An IPv4 or IPv6 address with a port, as peers exchange them in tickets.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ve_collab {

class SocketAddress {
public:
    enum class Family : std::uint8_t { V4 = 0, V6 = 1 };

    SocketAddress() = default;
    static SocketAddress v4(std::array<std::uint8_t, 4> octets, std::uint16_t port);
    static SocketAddress v6(std::array<std::uint8_t, 16> octets, std::uint16_t port, std::uint32_t flow_label = 0,
                            std::uint32_t scope_id = 0);
    // "192.0.2.1:80" or "[2001:db8::1]:443"; empty when the text is neither.
    static std::optional<SocketAddress> parse(std::string_view text);

    Family family() const noexcept { return family_; }
    bool is_v4() const noexcept { return family_ == Family::V4; }
    // Four octets for IPv4 (the rest zero), sixteen for IPv6, network order.
    const std::array<std::uint8_t, 16>& octets() const noexcept { return octets_; }
    std::uint16_t port() const noexcept { return port_; }
    std::uint32_t flow_label() const noexcept { return flow_label_; }
    std::uint32_t scope_id() const noexcept { return scope_id_; }

    // The same text form `parse` reads.
    std::string to_string() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

private:
    std::array<std::uint8_t, 16> octets_{};
    std::uint32_t flow_label_ = 0;
    std::uint32_t scope_id_ = 0;
    std::uint16_t port_ = 0;
    Family family_ = Family::V4;
};

}  // namespace ve_collab
