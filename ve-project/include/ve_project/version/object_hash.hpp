#pragma once
// The name of a stored object: the 32-byte BLAKE3 digest of its bytes, written
// as 64 lower-case hexadecimal characters in references and file names.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ve_project/project_error.hpp"

namespace ve_project {

using ObjectHash = std::array<std::uint8_t, 32>;

std::string hash_to_hex(const ObjectHash& hash);

// Upper or lower case; callers trim surrounding white space first. Fails with
// InvalidFormat: "Invalid hex length" (odd length), "Invalid hex" (a pair that
// is no hexadecimal byte), "Invalid hash length" (not 32 bytes).
ProjectResult<ObjectHash> parse_object_hash(std::string_view text);

}  // namespace ve_project
