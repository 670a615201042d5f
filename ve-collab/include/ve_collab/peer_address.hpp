#pragma once
// Everything needed to dial a peer: its id, a relay when it has one, and the
// socket addresses it can be reached on directly.
#include <optional>
#include <string>
#include <vector>

#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/socket_address.hpp"

namespace ve_collab {

struct PeerAddress {
    EndpointId endpoint_id{};
    std::optional<std::string> relay_url;
    std::vector<SocketAddress> direct_addresses;

    friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};

}  // namespace ve_collab
