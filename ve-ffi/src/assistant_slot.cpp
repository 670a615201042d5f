/*
 * Keeps one chat assistant, its token and an account-change counter in a locked slot, and lends
 * the assistant to one turn at a time. BorrowedAssistant waits until the slot is idle, has
 * ensure_assistant build or reuse an assistant for its token, and moves it out; its destructor
 * puts it back. The lock is held for those two steps, not during the turn between them.
 */
#include "ve_ffi/assistant_slot.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ve_brain/orchestrator/conversation_memory.hpp"
#include "ve_core/services.hpp"
#include "ve_ffi/testing/assistant_setup.hpp"
#include "ve_project/settings/account_listeners.hpp"

namespace ve_ffi {
namespace {

std::mutex setup_mutex;
testing::AssistantSetup installed_setup;

testing::AssistantSetup current_setup() {
    // Returns a copy, so build_assistant runs the adjust function after setup_mutex is released.
    std::lock_guard lock(setup_mutex);
    return installed_setup;
}

ve_brain::Orchestrator build_assistant(std::string_view token) {
    const testing::AssistantSetup setup = current_setup();
    ve_brain::BrainConfig config;
    config.proxy = ve_brain::providers::AiProxyConfig{ve_core::services::ai_proxy_url(), std::string(token)};
    if (setup.sleeper) config.sleeper = setup.sleeper;
    ve_brain::Orchestrator o = ve_brain::create_brain(std::move(config));
    if (setup.adjust) setup.adjust(o);
    return o;
}

}  // namespace

AiClientSlot& ai_client_state() {
    static AiClientSlot slot;
    // Another account's conversation must never reach the next user, nor the
    // conversation of a turn running now.
    static const bool listening = [] {
        ve_project::add_account_changed_listener([] {
            auto state = ai_client_state().lock();
            state->assistant.reset();
            state->token.clear();
            // A running turn holds the assistant outside the slot, where the reset above cannot
            // reach it; the counter tells its destructor.
            ++state->account_changes;
        });
        return true;
    }();
    (void)listening;
    return slot;
}

AiClientSlot::Guard lock_idle_assistant() {
    for (;;) {
        {
            // This scope releases the lock before the sleep, so the running turn can take it to
            // clear in_turn.
            auto state = ai_client_state().lock();
            if (!state->in_turn) return state;
        }
        // A turn runs for minutes at most; the slot is looked at again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

BorrowedAssistant::BorrowedAssistant(std::string_view token) {
    auto state = lock_idle_assistant();
    ensure_assistant(*state, token);
    assistant_ = std::move(state->assistant);
    state->assistant.reset();
    token_ = std::move(state->token);
    // Set only after ensure_assistant succeeded, so an exception there leaves the slot idle.
    state->in_turn = true;
    account_changes_ = state->account_changes;
}

BorrowedAssistant::~BorrowedAssistant() {
    auto state = ai_client_state().lock();
    state->in_turn = false;
    // Borrowed at count 2 and returned at count 3, the assistant belongs to the earlier account
    // and is dropped with this object.
    if (state->account_changes != account_changes_) return;
    state->assistant = std::move(assistant_);
    state->token = std::move(token_);
}

void ensure_assistant(AiClientState& state, std::string_view token) {
    if (state.assistant && state.token == token) return;
    // Built before anything is dropped: a failure leaves the slot as it was.
    ve_brain::Orchestrator fresh = build_assistant(token);
    // A new token for the same account carries the conversation over; an account change has
    // already emptied the slot.
    if (state.assistant) ve_brain::import_conversation(fresh, ve_brain::export_conversation(*state.assistant));
    state.assistant = std::move(fresh);
    state.token = std::string(token);
}

}  // namespace ve_ffi

namespace ve_ffi::testing {

ScopedAssistantSetup::ScopedAssistantSetup(AssistantSetup setup) {
    std::lock_guard lock(setup_mutex);
    // Nested objects must end in reverse order, since each puts back the setup it replaced.
    previous_ = std::exchange(installed_setup, std::move(setup));
}

ScopedAssistantSetup::~ScopedAssistantSetup() {
    std::lock_guard lock(setup_mutex);
    installed_setup = std::move(previous_);
}

}  // namespace ve_ffi::testing
