#pragma once
// What travels on one edit-sync stream: a type byte, then the body up to the
// stream's end, with no length prefix. Edit bodies start with a kind byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ve_collab/record_codec.hpp"

namespace ve_collab {

inline constexpr std::uint8_t EDIT_STREAM_TYPE = 0x10;
inline constexpr std::uint8_t VCS_STREAM_TYPE = 0x20;
// Body limits, the limit itself included.
inline constexpr std::size_t MAX_EDIT_PAYLOAD = 10'485'760;
inline constexpr std::size_t MAX_VCS_PAYLOAD = 104'857'600;
// A presence body: one record (two fields of at most 1,024 bytes, escaped, and
// the rest), or a host's batch of records cut at about 16 KiB.
inline constexpr std::size_t MAX_PRESENCE_BODY = 64 * 1024;

enum class EditPayloadKind : std::uint8_t {
    Update = 0,    // document update bytes
    Presence = 1,  // a presence record as compact JSON
};

struct EditPayloadView {
    EditPayloadKind kind;
    std::span<const std::uint8_t> body;
};

Bytes make_edit_payload(EditPayloadKind kind, std::span<const std::uint8_t> body);

// The kind and body of a received payload; none for an empty payload or an
// unknown kind, which receivers ignore.
std::optional<EditPayloadView> read_edit_payload(std::span<const std::uint8_t> payload) noexcept;

}  // namespace ve_collab
