#pragma once
// The saved-chat operations over the assistant's conversation: start a new chat,
// write the conversation out, and put a saved one back.
#include <cstddef>

#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi {

// A saved conversation larger than this is refused before it is read.
inline constexpr std::size_t max_conversation_bytes = std::size_t{64} << 20;

// Drops the assistant; the next turn or import builds a fresh one.
void brain_reset();

// The conversation after the system message as a compact JSON array; "" when
// there is no assistant.
Str brain_export_conversation();

// Read first (a reading error is FfiError::Parse naming line and column, for
// signed-out users too), then the sign-in gate, then the conversation after the
// system message is replaced. A blank text is an empty conversation.
ve_core::expected<void, FfiError> brain_import_conversation(Str json);

}  // namespace ve_ffi
