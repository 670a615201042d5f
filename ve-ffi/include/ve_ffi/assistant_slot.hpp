#pragma once
// The process's one assistant and the access token it was built with, behind
// one lock. Signing in or out empties the slot; a renewed token rebuilds the
// assistant with the same conversation. A guard released while an exception
// unwinds poisons the lock, and every later use stops with "poisoned mutex".
#include <optional>
#include <string>
#include <string_view>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "vesk/document/sync/plain_lock.hpp"

namespace ve_ffi {

struct AiClientState {
    std::optional<ve_brain::Orchestrator> assistant;
    // Meaningful only while an assistant is present.
    std::string token;
};

using AiClientSlot = vesk::PlainMutex<AiClientState>;

// Created on first use, when the account listener that empties it is registered.
AiClientSlot& ai_client_state();

// With the slot's lock held: builds the assistant when there is none, rebuilds it
// keeping the conversation when `token` differs (byte for byte) from its own.
void ensure_assistant(AiClientState& state, std::string_view token);

// The same, taking the lock for the call.
void ensure_assistant(std::string_view token);

}  // namespace ve_ffi
