#pragma once
// Lower-case hexadecimal texts of bytes, and the short forms in which peers and
// hashes appear in logs. Full ids are never logged: the short forms are the log forms.
#include <cstdint>
#include <span>
#include <string>

#include "ve_collab/endpoint_id.hpp"

namespace ve_collab {

// Two lower-case digits per byte, no separator ("000aff").
std::string hex_string(std::span<const std::uint8_t> bytes);

// Bytes 0 and 1, "..", bytes 30 and 31 ("0001..1e1f").
std::string short_peer_id(const EndpointId& id);

// Bytes 0 and 1 followed by ".." ("0001..").
std::string short_peer_prefix(std::span<const std::uint8_t> id);

}  // namespace ve_collab
