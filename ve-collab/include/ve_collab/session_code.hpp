#pragma once
// The text a host shows and a joiner types: the protocol version and a ticket in
// Crockford Base32, in groups of four joined by "-". A code is a secret: no
// function here logs one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_collab/collab_error.hpp"
#include "ve_collab/peer_address.hpp"
#include "ve_collab/session_ticket.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/wall_clock.hpp"

namespace ve_collab {

inline constexpr std::uint16_t COLLAB_PROTOCOL_VERSION = 1;
// The detail of a text that decodes but is no session code of any version.
inline constexpr std::string_view unrecognised_code_text = "not a Kestrova session code";

// Copies the four values and stamps the clock's time in whole seconds.
SessionTicket make_ticket(const EndpointId& endpoint_id, std::optional<std::string> relay_url,
                          std::vector<SocketAddress> direct_addresses, std::string project_name,
                          const ve_core::WallClock& clock = ve_core::system_wall_clock());

ve_core::expected<std::string, CollabError> encode_session_code(const SessionTicket& ticket);

// Tolerates white space, hyphens anywhere, lower case and the look-alikes I, L
// and O. Fails with InvalidSessionCode, or with IncompatibleProtocol for a code
// of a ticket's length whose version is another (2 to 255).
ve_core::expected<SessionTicket, CollabError> decode_session_code(std::string_view code);

// Checks that the id is a usable Ed25519 key and that the relay is an https URL.
ve_core::expected<PeerAddress, CollabError> ticket_to_endpoint_addr(const SessionTicket& ticket);

}  // namespace ve_collab
