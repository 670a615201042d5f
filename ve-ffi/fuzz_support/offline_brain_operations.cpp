// The assistant operations of a build without a network client (the fuzz build).
#include "ve_ffi/chat_turn.hpp"
#include "ve_ffi/conversation_ops.hpp"

namespace ve_ffi {

ve_core::expected<FfiBrainReply, FfiError> brain_send(Str, Str, F64, Bool) {
    return ve_core::unexpected(FfiError::io("not available"));
}

void brain_reset() {}

Str brain_export_conversation() { return {}; }

ve_core::expected<void, FfiError> brain_import_conversation(Str) {
    return ve_core::unexpected(FfiError::io("not available"));
}

}  // namespace ve_ffi
