/*
 * Turns a session ticket into a plain run of bytes and back. The two functions mirror each other
 * field by field, and the bytes carry no field names, so a change to the order or type of a field
 * on one side needs the same change on the other. Reading stops at the first field that fails and
 * returns its error.
 */
#include "ve_collab/session_ticket.hpp"

namespace ve_collab {

void write_ticket(Bytes& out, const SessionTicket& ticket) {
    write_array(out, ticket.endpoint_id);
    // The tag tells the reader whether a URL follows, so an absent URL stays distinct from an
    // empty one.
    write_option_tag(out, ticket.relay_url.has_value());
    if (ticket.relay_url) write_string(out, *ticket.relay_url);
    write_varint(out, ticket.direct_addresses.size());
    for (const SocketAddress& a : ticket.direct_addresses) write_socket_addr(out, a);
    write_string(out, ticket.project_name);
    write_i64(out, ticket.created_at);
}

Decoded<SessionTicket> read_ticket(Cursor& in) {
    SessionTicket t;
    auto id = in.read_array<32>();
    if (!id.has_value()) return ve_core::unexpected(id.error());
    t.endpoint_id = *id;
    auto relay = in.read_option([](Cursor& c) { return c.read_string(); });
    if (!relay.has_value()) return ve_core::unexpected(relay.error());
    t.relay_url = std::move(*relay);
    auto addrs = in.read_socket_addr_list();
    if (!addrs.has_value()) return ve_core::unexpected(addrs.error());
    t.direct_addresses = std::move(*addrs);
    auto name = in.read_string();
    if (!name.has_value()) return ve_core::unexpected(name.error());
    t.project_name = std::move(*name);
    auto created = in.read_i64();
    if (!created.has_value()) return ve_core::unexpected(created.error());
    t.created_at = *created;
    return t;
}

}  // namespace ve_collab
