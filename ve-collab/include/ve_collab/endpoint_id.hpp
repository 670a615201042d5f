#pragma once
// A peer's identity on the wire: its 32-byte Ed25519 public key.
#include <array>
#include <cstdint>

namespace ve_collab {

using EndpointId = std::array<std::uint8_t, 32>;

}  // namespace ve_collab
