#pragma once
// The relay program's command line.
#include <cstddef>
#include <string>
#include <vector>

#include "ve_collab/socket_address.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab::relay {

struct RelayOptions {
    SocketAddress listen = SocketAddress::v4({0, 0, 0, 0}, 443);
    std::string cert_file;  // PEM: the certificate, then any intermediates
    std::string key_file;   // PEM
    std::size_t max_endpoints = 10'000;
    std::size_t max_splices_per_endpoint = 64;
    // New connections accepted per second from one source address.
    std::size_t max_connections_per_second = 20;
};

// The arguments after the program name. The error says what is wrong; "--help"
// gives an error holding the usage text.
ve_core::expected<RelayOptions, std::string> parse_relay_options(const std::vector<std::string>& args);
std::string relay_usage();

}  // namespace ve_collab::relay
