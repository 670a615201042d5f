#pragma once
// The process's one assistant and the access token it was built with, behind
// one lock. Signing in or out empties the slot; a renewed token rebuilds the
// assistant with the same conversation. A guard released while an exception
// unwinds poisons the lock, and every later use stops with "poisoned mutex".
// A chat turn takes the assistant out of the slot for its whole run and puts it
// back at the end, holding the lock only for the two swaps: the other operations
// on the conversation wait for the turn without the lock held, and a sign-out
// during a turn never waits for it.
#include <cstdint>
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
    // A turn has the assistant out of the slot.
    bool in_turn = false;
    // Moved by every change of account: an assistant taken out before it is not
    // put back.
    std::uint64_t account_changes = 0;
};

using AiClientSlot = vesk::PlainMutex<AiClientState>;

// Created on first use, when the account listener that empties it is registered.
AiClientSlot& ai_client_state();

// With the slot's lock held: builds the assistant when there is none, rebuilds it
// keeping the conversation when `token` differs (byte for byte) from its own.
void ensure_assistant(AiClientState& state, std::string_view token);

// The slot's lock, taken once no turn has the assistant out.
AiClientSlot::Guard lock_idle_assistant();

// The assistant for one turn, out of the slot (built or rebuilt for `token` first);
// back in the slot when this is dropped, unless the account changed meanwhile.
class BorrowedAssistant {
public:
    explicit BorrowedAssistant(std::string_view token);
    ~BorrowedAssistant();
    BorrowedAssistant(const BorrowedAssistant&) = delete;
    BorrowedAssistant& operator=(const BorrowedAssistant&) = delete;

    ve_brain::Orchestrator& get() { return *assistant_; }

private:
    std::optional<ve_brain::Orchestrator> assistant_;
    std::string token_;
    std::uint64_t account_changes_ = 0;
};

}  // namespace ve_ffi
