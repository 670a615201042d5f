#pragma once
// The conversation memory of the assistant: its bound, its copy out and back
// in, and the start of a user message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/orchestrator/orchestrator.hpp"

namespace ve_brain {

// The memory is kept at or below this many counted bytes while more than the
// system message and one other message remain.
inline constexpr std::uint64_t memory_bound = 400'000;
// Contents longer than this (other than the system message) are shortened to
// their head and tail around a marker.
inline constexpr std::size_t long_content = 50'000;
inline constexpr std::size_t kept_head = 25'000;
inline constexpr std::size_t kept_tail = 12'500;

inline constexpr std::string_view unreached_call =
    "Not run: the previous request ended before this tool call was reached.";

// Content and reasoning bytes of every message, plus for each tool call its
// name and arguments bytes and 40.
std::uint64_t counted_size(const std::vector<ChatMessage>& messages) noexcept;

// Shortens long contents, then drops whole exchanges from the oldest end until
// the counted total is within the bound, keeping the system message and at
// least one message after it. An exchange is a message and the tool messages
// that follow it, so no answer outlives its call. Linear in the memory.
void trim_conversation(Orchestrator& orchestrator);

// Every message after the system message, in order.
std::vector<ChatMessage> export_conversation(const Orchestrator& orchestrator);
// Keeps the system message and puts `messages` after it.
void import_conversation(Orchestrator& orchestrator, std::vector<ChatMessage> messages);

// The index of the first in-progress step of the plan.
std::optional<std::size_t> active_plan_step(const Orchestrator& orchestrator) noexcept;

// When the memory ends with an assistant message that asked for tools followed
// only by tool messages, each of its calls still without an answer gets one
// (failed, with `reason`), in call order. The queue is emptied. Chat services
// refuse every later request of a conversation that leaves a call unanswered.
void answer_unanswered_calls(Orchestrator& orchestrator, std::string_view reason);

// Answers what the previous message left unanswered, clears the working state
// and appends the user's message exactly as given.
void begin_user_turn(Orchestrator& orchestrator, std::string text);

}  // namespace ve_brain
