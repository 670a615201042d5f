#include "ve_brain/orchestrator/conversation_memory.hpp"

#include <iterator>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "ve_brain/orchestrator/tool_reply.hpp"

namespace ve_brain {
namespace {

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A character is at most four bytes: a cut moves by three at most, which also
// bounds the walk on text that is not UTF-8.
constexpr std::size_t max_cut_shift = 3;

std::uint64_t counted_size(const ChatMessage& m) noexcept {
    std::uint64_t n = 0;
    if (m.content) n += m.content->size();
    if (m.reasoning_content) n += m.reasoning_content->size();
    if (m.tool_calls) {
        for (const auto& call : *m.tool_calls) n += call.function.name.size() + call.function.arguments.size() + 40;
    }
    return n;
}

// The head and tail of a long text around a marker saying how many bytes went.
// The head cut moves back and the tail cut forward to character boundaries.
void shorten(std::string& text) {
    if (text.size() <= long_content) return;
    std::size_t head = kept_head;
    for (std::size_t i = 0; i < max_cut_shift && head > 0 && is_continuation(text[head]); ++i) --head;
    std::size_t tail = text.size() - kept_tail;
    for (std::size_t i = 0; i < max_cut_shift && tail < text.size() && is_continuation(text[tail]); ++i) ++tail;
    std::string out;
    out.reserve(head + 48 + (text.size() - tail));
    out.append(text, 0, head);
    fmt::format_to(std::back_inserter(out), "... [truncated {} chars] ...", tail - head);
    out.append(text, tail, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::uint64_t counted_size(const std::vector<ChatMessage>& messages) noexcept {
    std::uint64_t total = 0;
    for (const auto& m : messages) total += counted_size(m);
    return total;
}

void trim_conversation(Orchestrator& orchestrator) {
    auto& messages = orchestrator.messages;
    if (messages.size() < 2) return;
    for (std::size_t i = 1; i < messages.size(); ++i) {
        if (messages[i].content) shorten(*messages[i].content);
    }

    // Messages [1, keep_from) go, in one erase at the end.
    std::uint64_t total = counted_size(messages);
    std::size_t keep_from = 1;
    while (total > memory_bound) {
        // The exchange at the front: a message and the tool messages answering it.
        std::size_t end = keep_from + 1;
        while (end < messages.size() && messages[end].role == "tool") ++end;
        if (end >= messages.size()) break;  // nothing would be left after the system message
        for (std::size_t i = keep_from; i < end; ++i) total -= counted_size(messages[i]);
        keep_from = end;
    }
    // Answers whose call is gone (only an imported memory starts so).
    while (keep_from + 1 < messages.size() && messages[keep_from].role == "tool") ++keep_from;
    if (keep_from > 1) {
        messages.erase(messages.begin() + 1, messages.begin() + static_cast<std::ptrdiff_t>(keep_from));
    }
}

std::vector<ChatMessage> export_conversation(const Orchestrator& orchestrator) {
    const auto& messages = orchestrator.messages;
    if (messages.size() < 2) return {};
    return std::vector<ChatMessage>(messages.begin() + 1, messages.end());
}

void import_conversation(Orchestrator& orchestrator, std::vector<ChatMessage> messages) {
    auto& memory = orchestrator.messages;
    if (memory.size() > 1) memory.erase(memory.begin() + 1, memory.end());
    memory.reserve(memory.size() + messages.size());
    for (auto& m : messages) memory.push_back(std::move(m));
}

std::optional<std::size_t> active_plan_step(const Orchestrator& orchestrator) noexcept {
    if (!orchestrator.plan) return std::nullopt;
    const auto& steps = *orchestrator.plan;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].status.kind == PlanStepStatus::in_progress) return i;
    }
    return std::nullopt;
}

void answer_unanswered_calls(Orchestrator& orchestrator, std::string_view reason) {
    orchestrator.pending_calls.clear();
    auto& messages = orchestrator.messages;
    std::size_t asked = messages.size();
    while (asked > 0 && messages[asked - 1].role == "tool") --asked;
    if (asked < 2) return;  // no message before the tool run, or only the system message
    const ChatMessage& request = messages[asked - 1];
    if (request.role != "assistant" || !request.tool_calls || request.tool_calls->empty()) return;

    std::set<std::string_view> answered;
    for (std::size_t i = asked; i < messages.size(); ++i) {
        if (messages[i].tool_call_id) answered.insert(*messages[i].tool_call_id);
    }
    // Built aside: appending may move the messages the names and ids live in.
    std::vector<ChatMessage> answers;
    for (const auto& call : *request.tool_calls) {
        if (answered.contains(call.id)) continue;
        answers.push_back(tool_message(call.id, tool_failure_text(call.function.name, reason)));
    }
    answered.clear();
    for (auto& a : answers) messages.push_back(std::move(a));
}

void begin_user_turn(Orchestrator& orchestrator, std::string text) {
    answer_unanswered_calls(orchestrator, unreached_call);
    orchestrator.pending_calls.clear();
    orchestrator.actions.clear();
    orchestrator.last_content.reset();
    orchestrator.plan.reset();
    orchestrator.iteration_count = 0;
    ChatMessage user;
    user.role = "user";
    user.content = std::move(text);
    orchestrator.messages.push_back(std::move(user));
}

}  // namespace ve_brain
