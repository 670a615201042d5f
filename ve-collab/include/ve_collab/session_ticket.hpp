#pragma once
// What a session code carries: how to reach the host, the project's name and when
// the code was made. A ticket is a capability to join and edit: never log it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/record_codec.hpp"
#include "ve_collab/socket_address.hpp"

namespace ve_collab {

struct SessionTicket {
    EndpointId endpoint_id{};
    std::optional<std::string> relay_url;
    std::vector<SocketAddress> direct_addresses;
    std::string project_name;
    std::int64_t created_at = 0;  // whole seconds since the Unix epoch

    friend bool operator==(const SessionTicket&, const SessionTicket&) = default;
};

void write_ticket(Bytes& out, const SessionTicket& ticket);
// Bytes after a complete ticket are left unread.
Decoded<SessionTicket> read_ticket(Cursor& in);

}  // namespace ve_collab
