/*
 * Resets, exports and imports the conversation of the assistant kept in a shared slot. Each
 * operation works on the slot through lock_idle_assistant, and import fills the slot first when it
 * has to.
 */
#include "ve_ffi/conversation_ops.hpp"

#include <fmt/format.h>

#include <utility>

#include "ve_brain/orchestrator/conversation.hpp"
#include "ve_brain/orchestrator/conversation_memory.hpp"
#include "ve_ffi/assistant_slot.hpp"
#include "ve_ffi/auth/account_bodies.hpp"

namespace ve_ffi {

void brain_reset() {
    auto state = lock_idle_assistant();
    state->assistant.reset();
    state->token.clear();
}

Str brain_export_conversation() {
    auto state = lock_idle_assistant();
    if (!state->assistant) return {};
    return ve_brain::write_conversation_json(ve_brain::export_conversation(*state->assistant));
}

ve_core::expected<void, FfiError> brain_import_conversation(Str json) {
    // Checked before parsing, so an oversized text costs no parse.
    if (json.size() > max_conversation_bytes) {
        return ve_core::unexpected(FfiError::parse(
            fmt::format("Conversation is too large to import (more than {} bytes)", max_conversation_bytes)));
    }
    // Parsing and the token lookup come before the slot is locked: if either fails, the current
    // conversation stays untouched.
    auto messages = ve_brain::read_conversation_json(json);
    if (!messages) return ve_core::unexpected(FfiError::parse(messages.error().text()));
    auto token = auth::auth_access_token();
    if (!token) return ve_core::unexpected(std::move(token.error()));

    auto state = lock_idle_assistant();
    // Must precede the import, which dereferences state->assistant.
    ensure_assistant(*state, *token);
    ve_brain::import_conversation(*state->assistant, std::move(*messages));
    return {};
}

}  // namespace ve_ffi
