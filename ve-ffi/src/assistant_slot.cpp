#include "ve_ffi/assistant_slot.hpp"

#include <mutex>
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
    // Another account's conversation must never reach the next user.
    static const bool listening = [] {
        ve_project::add_account_changed_listener([] {
            auto state = ai_client_state().lock();
            state->assistant.reset();
            state->token.clear();
        });
        return true;
    }();
    (void)listening;
    return slot;
}

void ensure_assistant(AiClientState& state, std::string_view token) {
    if (state.assistant && state.token == token) return;
    // Built before anything is dropped: a failure leaves the slot as it was.
    ve_brain::Orchestrator fresh = build_assistant(token);
    if (state.assistant) ve_brain::import_conversation(fresh, ve_brain::export_conversation(*state.assistant));
    state.assistant = std::move(fresh);
    state.token = std::string(token);
}

void ensure_assistant(std::string_view token) {
    auto state = ai_client_state().lock();
    ensure_assistant(*state, token);
}

}  // namespace ve_ffi

namespace ve_ffi::testing {

ScopedAssistantSetup::ScopedAssistantSetup(AssistantSetup setup) {
    std::lock_guard lock(setup_mutex);
    previous_ = std::exchange(installed_setup, std::move(setup));
}

ScopedAssistantSetup::~ScopedAssistantSetup() {
    std::lock_guard lock(setup_mutex);
    installed_setup = std::move(previous_);
}

}  // namespace ve_ffi::testing
