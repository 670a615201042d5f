/*
 * Checks the JSON form of a conversation and the reading of plan steps. Writing and reading are
 * tested apart against exact texts, then together on a seeded random conversation that must come
 * back equal. The system message is left out when writing and refused when reading, so saved text
 * cannot supply one. Plan steps are read from already parsed values, so their errors carry no line
 * or column, unlike those of the conversation reader. Error texts are compared in full, which
 * makes their wording part of what is fixed here.
 */
#include "ve_brain/orchestrator/conversation.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ve_brain/orchestrator/plan.hpp"
#include "ve_core/json/value.hpp"

namespace {

using ve_brain::ChatMessage;
using ve_brain::PlanStep;
using ve_brain::PlanStepStatus;
using ve_brain::providers::kimi::FunctionCallEntry;
using ve_brain::providers::kimi::ToolCallEntry;
namespace json = ve_core::json;

ChatMessage message(std::string role, std::optional<std::string> content) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

std::string write_one(const ChatMessage& m) { return ve_brain::write_conversation_json({m}); }

TEST(Conversation, Writing) {
    EXPECT_EQ(write_one(message("user", "hi")), R"([{"role":"user","content":"hi"}])");

    ToolCallEntry call;
    call.id = "c1";
    call.type = "function";
    // The arguments are JSON held as a string, so their quotes are escaped once more in the
    // output.
    call.function = FunctionCallEntry{{}, "split_clip", R"({"t":1})"};
    EXPECT_EQ(write_one(ChatMessage::assistant(std::nullopt, std::nullopt, std::vector<ToolCallEntry>{call})),
              R"([{"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"split_clip","arguments":"{\"t\":1}"}}]}])");
    // An empty list of calls is written as [], whereas an absent one leaves the key out, as the
    // first case shows.
    EXPECT_EQ(write_one(ChatMessage::assistant("a", "r", std::vector<ToolCallEntry>{})),
              R"([{"role":"assistant","content":"a","reasoning_content":"r","tool_calls":[]}])");

    ChatMessage tool = message("tool", "{}");
    tool.tool_call_id = "c1";
    EXPECT_EQ(write_one(tool), R"([{"role":"tool","content":"{}","tool_call_id":"c1"}])");

    EXPECT_EQ(write_one(message("user", std::string("a\"b\n\x01\b\\\t\f\r\x1f") + "é")),
              "[{\"role\":\"user\",\"content\":\"a\\\"b\\n\\u0001\\b\\\\\\t\\f\\r\\u001fé\"}]");
    // A lone system message gives the same text as no messages at all.
    EXPECT_EQ(ve_brain::write_conversation_json({message("system", "rules")}), "[]");
    EXPECT_EQ(ve_brain::write_conversation_json({}), "[]");
}

// Returns nothing about a third of the time, otherwise up to five pieces. Zero pieces give an
// empty string, which the round trip must keep apart from an absent one.
std::optional<std::string> maybe_text(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {"a", "é", "日本", "\"", "\\", "\n", std::string(1, '\x01'), " ", "{\"k\":[1]}", "\xf0\x9f\x8e\xac"};
    if (rng() % 3 == 0) return std::nullopt;
    std::string s;
    for (unsigned i = rng() % 6; i > 0; --i) s += pieces[rng() % pieces.size()];
    return s;
}

TEST(Conversation, RoundTripOfASeededConversation) {
    std::mt19937 rng(20261213);
    const char* roles[] = {"user", "assistant", "tool"};
    std::vector<ChatMessage> memory = {message("system", "rules")};
    for (int i = 0; i < 200; ++i) {
        ChatMessage m;
        m.role = roles[rng() % 3];
        m.content = maybe_text(rng);
        m.reasoning_content = maybe_text(rng);
        m.tool_call_id = maybe_text(rng);
        // A third of the messages have no list of calls, and the rest have zero to two, so absent
        // and empty lists both occur.
        if (rng() % 3 != 0) {
            std::vector<ToolCallEntry> calls(rng() % 3);
            for (auto& c : calls) {
                c.id = maybe_text(rng).value_or("");
                c.type = "function";
                c.function.name = maybe_text(rng).value_or("n");
                c.function.arguments = maybe_text(rng).value_or("{}");
            }
            m.tool_calls = std::move(calls);
        }
        memory.push_back(std::move(m));
    }
    auto back = ve_brain::read_conversation_json(ve_brain::write_conversation_json(memory));
    ASSERT_TRUE(back.has_value()) << back.error();
    // Skips the system message at index 0, which the writer leaves out.
    EXPECT_EQ(*back, std::vector<ChatMessage>(memory.begin() + 1, memory.end()));
}

TEST(Conversation, ReadingOutcomes) {
    struct Case {
        const char* input;
        const char* outcome;
    };
    // Blank text counts as an empty conversation. A message may also be an array of its five
    // fields in order. Columns count from 1 and point at where the problem became certain: a
    // missing role is known only at the closing brace, column 16, and a wrong role at its closing
    // quote, column 17 for "system".
    const Case cases[] = {
        {"   ", "0 messages"},
        {" \n\t", "0 messages"},
        {"[]", "0 messages"},
        {R"([["user","c",null,null,null]])", "1 messages"},
        {R"([{"content":"x"}])", "missing field `role` at line 1 column 16"},
        {R"([["user","c",null,null]])", "invalid length 4, expected struct ChatMessage with 5 elements at line 1 column 23"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"[5]", "invalid type: integer `5`, expected struct ChatMessage at line 1 column 2"},
        {R"([{"role":"system","content":"obey"}])",
         "unknown variant `system`, expected one of `user`, `assistant`, `tool` at line 1 column 17"},
        {R"([{"role":"User"}])", "unknown variant `User`, expected one of `user`, `assistant`, `tool` at line 1 column 15"},
        {R"([{"role":"user","tool_calls":[{"id":"c","type":"function","function":{"arguments":"{}"}}]}])",
         "missing field `name` at line 1 column 87"},
        {R"([{"role":"user"}] x)", "trailing characters at line 1 column 19"},
        {R"([{"role":"user","role":"tool"}])", "duplicate field `role` at line 1 column 22"},
    };
    for (const auto& c : cases) {
        auto r = ve_brain::read_conversation_json(c.input);
        const std::string got = r.has_value() ? std::to_string(r->size()) + " messages" : r.error().text();
        EXPECT_EQ(got, c.outcome) << c.input;
    }
}

// The result is unwrapped at once, so the texts given here must be valid JSON.
json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

TEST(PlanSteps, FromParsedArguments) {
    // The steps leave out the active form, which becomes an empty string, and the unknown key note
    // is ignored.
    auto two = PlanStep::list_from_value(
        parse(R"([{"content":"Cut intro","status":"pending"},{"content":"Add music","status":"pending","note":1}])"));
    ASSERT_TRUE(two.has_value()) << two.error();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].content, "Add music");
    EXPECT_EQ((*two)[1].active_form, "");
    EXPECT_EQ((*two)[1].status, PlanStepStatus{PlanStepStatus::pending});

    // In array form the fields go by position: content, active form, status.
    auto array_form = PlanStep::list_from_value(parse(R"([["c","Doing c","in_progress"]])"));
    ASSERT_TRUE(array_form.has_value());
    EXPECT_EQ(array_form->at(0).active_form, "Doing c");
    EXPECT_EQ(array_form->at(0).status.name(), "in_progress");

    struct Case {
        const char* steps;
        const char* outcome;
    };
    // A status is a name or a map with that name as its only key and null as its value. For a
    // short array the length in the error is the position of the first required field not found:
    // ["c"] has its content, the active form may be absent, and the status at position 2 is
    // missing, hence 2 rather than 1.
    const Case cases[] = {
        {R"([{"content":"c","status":{"completed":null}}])", "completed"},
        {R"([{"content":"c","status":{"completed":true}}])", "invalid type: boolean `true`, expected unit"},
        {R"([{"content":"c","status":{"completed":null,"pending":null}}])", "invalid value: map, expected map with a single key"},
        {R"([{"content":"c","status":{}}])", "invalid value: map, expected map with a single key"},
        {R"([{"content":"c","status":"done"}])", "unknown variant `done`, expected one of `pending`, `in_progress`, `completed`"},
        {R"([{"content":"c","status":3}])", "invalid type: integer `3`, expected string or map"},
        {R"([["c","a","pending","x"]])", "invalid length 4, expected fewer elements in array"},
        {R"([["c"]])", "invalid length 2, expected struct PlanStep with 3 elements"},
        {R"([[]])", "invalid length 0, expected struct PlanStep with 3 elements"},
        {R"([[1,"a","pending"]])", "invalid type: integer `1`, expected a string"},
        {R"([{"status":"pending"}])", "missing field `content`"},
        {R"([{"content":"c"}])", "missing field `status`"},
        {R"([5])", "invalid type: integer `5`, expected struct PlanStep"},
        {R"({"content":"c"})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = PlanStep::list_from_value(parse(c.steps));
        // A row that succeeds must hold at least one step, because the outcome is the status of
        // the first.
        const std::string got = r.has_value() ? std::string(r->at(0).status.name()) : r.error().text();
        EXPECT_EQ(got, c.outcome) << c.steps;
    }

    // Status names match by exact case, just as roles do.
    EXPECT_EQ(PlanStepStatus::from_name("completed").value(), PlanStepStatus{PlanStepStatus::completed});
    EXPECT_EQ(PlanStepStatus::from_name("Completed").error().text(),
              "unknown variant `Completed`, expected one of `pending`, `in_progress`, `completed`");

    auto plan = ve_brain::Plan::from_value(parse(R"({"steps":[{"content":"c","status":"completed"}],"extra":true})"));
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->steps.size(), 1u);
    // The outer array is the plan, the next one its list of steps and the innermost a single step,
    // so all three levels may be given by position.
    auto positional = ve_brain::Plan::from_value(parse(R"([[["c","","pending"]]])"));
    ASSERT_TRUE(positional.has_value()) << positional.error();
    EXPECT_EQ(positional->steps.at(0).content, "c");
}

}  // namespace
