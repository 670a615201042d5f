/*
 * Frames an edit message as one kind byte followed by the body, and reads it back by that byte.
 */
#include "ve_collab/edit_payload.hpp"

namespace ve_collab {

Bytes make_edit_payload(EditPayloadKind kind, std::span<const std::uint8_t> body) {
    Bytes out;
    out.reserve(body.size() + 1);
    out.push_back(static_cast<std::uint8_t>(kind));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The body isn't copied, so the payload must outlive the result. A lone kind byte gives an empty
// body; an empty payload or unknown kind gives nullopt.
std::optional<EditPayloadView> read_edit_payload(std::span<const std::uint8_t> payload) noexcept {
    if (payload.empty()) return std::nullopt;
    switch (payload[0]) {
        case static_cast<std::uint8_t>(EditPayloadKind::Update):
            return EditPayloadView{EditPayloadKind::Update, payload.subspan(1)};
        case static_cast<std::uint8_t>(EditPayloadKind::Presence):
            return EditPayloadView{EditPayloadKind::Presence, payload.subspan(1)};
        default:
            return std::nullopt;
    }
}

}  // namespace ve_collab
