/*
 * Exercises the message list an Orchestrator keeps between requests: trimming it to a size bound,
 * copying it out and in, and opening a new user turn. The helpers build messages of exact byte
 * sizes, so the expected totals can be worked out by hand. Through all of it the system message
 * stays first, and a tool answer has to follow the assistant message that asked for it. A seeded
 * random test checks that pairing on many shapes of memory. The last test covers finding the plan
 * step in progress.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/brain_harness.hpp"
#include "ve_brain/orchestrator/conversation_memory.hpp"
#include "ve_brain/orchestrator/tool_reply.hpp"

namespace {

using namespace ve_brain;
using ve_brain_test::message;

ToolCallEntry call(std::string id, std::string name, std::string arguments) {
    ToolCallEntry c;
    c.id = std::move(id);
    c.type = "function";
    c.function.name = std::move(name);
    c.function.arguments = std::move(arguments);
    return c;
}

// Leaves the content absent, so the message weighs exactly its reasoning bytes plus its calls. An
// empty list leaves tool_calls absent rather than present and empty.
ChatMessage asking(std::size_t reasoning_bytes, std::vector<ToolCallEntry> calls) {
    ChatMessage m = ChatMessage::assistant(std::nullopt, std::string(reasoning_bytes, 'r'), std::nullopt);
    if (!calls.empty()) m.tool_calls = std::move(calls);
    return m;
}

ChatMessage answer(std::string call_id, std::string content = "{}") {
    return tool_message(std::move(call_id), std::move(content));
}

// Distinct bytes everywhere, so a cut in the wrong place shows.
std::string numbered(std::size_t n) {
    std::string s;
    s.reserve(n);
    // Each run of 26 bytes holds every letter once, as 7 and 26 share no factor, and i / 26 shifts
    // the next run by one letter. Byte 0 is 'a' and byte 26 is 'b', so a cut that is off by a
    // whole run still shows.
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    return s;
}

Orchestrator memory(std::vector<ChatMessage> messages) {
    Orchestrator o;
    o.messages = std::move(messages);
    return o;
}

TEST(TrimConversation, ShortensLongContentsOnCharacterBoundaries) {
    const std::string ascii = numbered(50'001);
    // The three-byte euro sign fills bytes 24,999 to 25,001, so a head cut at 25,000 would split
    // it. The cut has to move back to 24,999, which raises the removed count from 12,501 to
    // 12,502.
    std::string euro = std::string(24'999, 'a') + "€";
    euro += std::string(50'001 - euro.size(), 'b');
    ASSERT_EQ(euro.size(), 50'001u);
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    // Content over 50,000 bytes keeps a head of 25,000 and a tail of 12,500. For 50,001 bytes that
    // removes 12,501, and the tail starts at 37,501.
    const Case cases[] = {
        {"at the limit", numbered(50'000), numbered(50'000)},
        {"one byte over", ascii, ascii.substr(0, 25'000) + "... [truncated 12501 chars] ..." + ascii.substr(37'501)},
        {"head cut inside a character", euro,
         euro.substr(0, 24'999) + "... [truncated 12502 chars] ..." + euro.substr(37'501)},
    };
    for (const auto& c : cases) {
        Orchestrator o = memory({message("system", "S"), message("user", c.content)});
        trim_conversation(o);
        ASSERT_EQ(o.messages.size(), 2u) << c.name;
        EXPECT_EQ(*o.messages[1].content, c.expected) << c.name;
    }
    // 25,000 head bytes, 31 for the marker and 12,500 tail bytes make 37,531.
    EXPECT_EQ((ascii.substr(0, 25'000) + "... [truncated 12501 chars] ..." + ascii.substr(37'501)).size(), 37'531u);
}

TEST(TrimConversation, LeavesTheSystemMessageAndReasoningWhole) {
    // Larger than both the content limit and the whole memory bound, yet it must survive uncut,
    // and the only other message must not be dropped to make room for it.
    const std::string big(500'000, 's');
    Orchestrator o = memory({message("system", big), message("user", "x")});
    trim_conversation(o);
    ASSERT_EQ(o.messages.size(), 2u);
    EXPECT_EQ(*o.messages[0].content, big);
    EXPECT_EQ(*o.messages[1].content, "x");

    // Reasoning counts towards the total but is never shortened, so 60,000 bytes pass through
    // although content of that length would be cut.
    Orchestrator r = memory({message("system", "S"), asking(60'000, {}), message("user", "y")});
    trim_conversation(r);
    EXPECT_EQ(r.messages[1].reasoning_content->size(), 60'000u);
}

TEST(TrimConversation, CountsContentReasoningAndCalls) {
    // Names and arguments of the two calls total 100 bytes.
    ChatMessage m = asking(0, {call("id-1", "split_clip", std::string(40, 'a')), call("id-2", "add_text", std::string(42, 'b'))});
    m.reasoning_content.reset();
    // The 100 bytes of names and arguments leave 80 that come from the two calls themselves.
    EXPECT_EQ(counted_size({m}), 180u);
    m.content = "abc";
    m.reasoning_content = "de";
    m.tool_call_id = "ignored";
    // Content adds 3, reasoning 2 and the user message 3, giving 188. The tool_call_id adds
    // nothing, and neither does a message without content.
    EXPECT_EQ(counted_size({m, message("user", "xyz"), message("tool", std::nullopt)}), 188u);
}

TEST(TrimConversation, DropsTheOldestExchangeUntilWithinTheBound) {
    // The sum is 1 + 1 + 199,999 + 1 + 199,999 = 400,001, with the system message counted.
    // Dropping the one-byte "x" lands exactly on 400,000, so trimming must stop there.
    Orchestrator o = memory({message("system", "S"), message("user", "x"), asking(199'999, {}), message("user", "y"),
                             asking(199'999, {})});
    ASSERT_EQ(counted_size(o.messages), 400'001u);
    trim_conversation(o);
    ASSERT_EQ(o.messages.size(), 4u);
    EXPECT_EQ(o.messages[1].reasoning_content->size(), 199'999u);
    EXPECT_EQ(*o.messages[2].content, "y");
    EXPECT_EQ(counted_size(o.messages), 400'000u);
}

TEST(TrimConversation, RemovesWholeExchanges) {
    {
        // Dropping the first assistant message must take both of its answers along, otherwise c1
        // and c2 would stand without their calls.
        Orchestrator o = memory({message("system", "S"),
                                 asking(250'000, {call("c1", "list_clips", "{}"), call("c2", "list_media", "{}")}),
                                 answer("c1"), answer("c2"), asking(200'000, {}), message("user", "go")});
        // Copied before trimming, because the message moves from index 4 to index 1.
        const ChatMessage second = o.messages[4];
        trim_conversation(o);
        ASSERT_EQ(o.messages.size(), 3u);
        EXPECT_EQ(o.messages[1], second);
        EXPECT_EQ(*o.messages[2].content, "go");
    }
    {
        // The total is tiny, but an answer whose call is not in the memory is removed anyway.
        Orchestrator o = memory({message("system", "S"), answer("c9"), message("user", "hi")});
        trim_conversation(o);
        ASSERT_EQ(o.messages.size(), 2u);
        EXPECT_EQ(*o.messages[1].content, "hi");
    }
    {
        // The newest exchange stays whole even at 450,000 bytes, since dropping it would leave
        // nothing to answer.
        const std::vector<ChatMessage> last_exchange = {message("system", "S"),
                                                        asking(450'000, {call("c1", "list_clips", "{}")}),
                                                        answer("c1")};
        Orchestrator o = memory(last_exchange);
        trim_conversation(o);
        EXPECT_EQ(o.messages, last_exchange);
    }
}

// Random well-formed memories (exchanges of a user message, assistant messages
// asking for tools with their answers, plain replies), sometimes starting with
// stray answers as an imported memory can.
TEST(TrimConversation, NeverLeavesAnAnswerWithoutItsCall) {
    // A fixed seed makes a failing round repeat. Both ends of the range given to pick are
    // included.
    std::mt19937 rng(20261213);
    auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
    for (int round = 0; round < 200; ++round) {
        std::vector<ChatMessage> messages = {message("system", std::string(pick(1, 20'000), 's'))};
        // About one round in four starts with stray answers. They can reach 90,000 bytes, so
        // content shortening is exercised along with dropping.
        if (pick(0, 3) == 0) {
            for (std::size_t i = pick(1, 3); i > 0; --i) messages.push_back(answer("stray", std::string(pick(0, 90'000), 't')));
        }
        const std::size_t exchanges = pick(1, 12);
        int next_id = 0;
        for (std::size_t e = 0; e < exchanges; ++e) {
            switch (pick(0, 2)) {
                case 0: messages.push_back(message("user", std::string(pick(1, 120'000), 'u'))); break;
                case 1: messages.push_back(message("assistant", std::string(pick(1, 60'000), 'a'))); break;
                default: {
                    std::vector<ToolCallEntry> calls;
                    for (std::size_t c = pick(1, 4); c > 0; --c) {
                        calls.push_back(call("c" + std::to_string(next_id++), "list_clips", std::string(pick(2, 5'000), 'g')));
                    }
                    messages.push_back(asking(pick(0, 150'000), calls));
                    for (const auto& c : calls) {
                        // About one answer in six is left out, so calls without an answer occur
                        // too; only the reverse, an answer without its call, is forbidden.
                        if (pick(0, 5) != 0) messages.push_back(answer(c.id, std::string(pick(0, 80'000), 'r')));
                    }
                }
            }
        }
        // Ends the memory with a small user message, so the newest exchange cannot exceed the
        // bound by itself.
        messages.push_back(message("user", "now"));

        Orchestrator o = memory(messages);
        trim_conversation(o);
        const auto& kept = o.messages;
        ASSERT_GE(kept.size(), 2u);
        EXPECT_EQ(kept[0], messages[0]);
        EXPECT_NE(kept[1].role, "tool") << "round " << round;
        // With more than two messages left, something older than the closing "now" was kept, so
        // the bound must have been met.
        if (kept.size() > 2) {
            EXPECT_LE(counted_size(kept), memory_bound) << "round " << round;
        }
        // Holds the call ids of the latest message that is not an answer. Clearing it at each such
        // message means an answer must directly follow its own request, not merely come somewhere
        // after it.
        std::set<std::string> asked;
        for (std::size_t i = 1; i < kept.size(); ++i) {
            if (kept[i].role == "tool") {
                EXPECT_TRUE(asked.contains(*kept[i].tool_call_id)) << "round " << round << " message " << i;
            } else {
                asked.clear();
                if (kept[i].tool_calls) {
                    for (const auto& c : *kept[i].tool_calls) asked.insert(c.id);
                }
            }
        }
        // What stays is the newest part of the memory, in order.
        const std::size_t dropped = messages.size() - kept.size();
        // Index 0 is the system message, which never moves. If 10 messages shrink to 4, dropped is
        // 6 and kept[1] must match messages[7]. Contents are not compared, since they may have
        // been shortened.
        for (std::size_t i = 1; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].role, messages[i + dropped].role);
            EXPECT_EQ(kept[i].tool_call_id, messages[i + dropped].tool_call_id);
        }
    }
}

TEST(ConversationCopy, ExportsAndImportsEveryFieldAfterTheSystemMessage) {
    Orchestrator fresh = memory({message("system", "S")});
    EXPECT_TRUE(export_conversation(fresh).empty());

    Orchestrator full = memory({message("system", "S")});
    for (int i = 0; i < 29; ++i) full.messages.push_back(message(i % 2 ? "assistant" : "user", std::to_string(i)));
    // Importing an empty list replaces all 29 messages and keeps only the system message.
    import_conversation(full, {});
    ASSERT_EQ(full.messages.size(), 1u);
    EXPECT_EQ(*full.messages[0].content, "S");

    ChatMessage rich = ChatMessage::assistant("content", "reasoning",
                                              std::vector<ToolCallEntry>{call("c1", "split_clip", R"({"time": 5})"),
                                                                         call("c2", "add_text", "{}")});
    // An assistant message does not normally carry this id; setting it shows that the copy does
    // not filter fields by role.
    rich.tool_call_id = "odd but kept";
    const std::vector<ChatMessage> copied = {message("user", "hi"), rich, answer("c1", R"({"ok":true})")};
    import_conversation(full, copied);
    EXPECT_EQ(export_conversation(full), copied);
    EXPECT_EQ(full.messages.size(), 4u);
}

TEST(BeginUserTurn, AnswersCallsThePreviousRequestNeverReached) {
    // c1 has its answer and c2 does not, as when a request ends halfway through its calls.
    Orchestrator o = memory({message("system", "S"), message("user", "split and title"),
                             asking(3, {call("c1", "split_clip", "{}"), call("c2", "add_text", "{}")}),
                             answer("c1", "done")});
    o.pending_calls.push_back({"c2", "add_text", ve_core::json::Object{}, std::nullopt});
    o.actions.push_back(ActionRecord{});
    o.last_content = "left";
    o.plan = std::vector<PlanStep>{PlanStep{"a", "b", {}}};
    o.iteration_count = 7;

    begin_user_turn(o, " next ");
    // Five messages would mean c2 was left open. Its failure answer goes in at index 4, before the
    // new user text, so the call is closed before the conversation moves on.
    ASSERT_EQ(o.messages.size(), 6u);
    EXPECT_EQ(o.messages[4].role, "tool");
    EXPECT_EQ(o.messages[4].tool_call_id, "c2");
    EXPECT_EQ(*o.messages[4].content,
              R"({"tool":"add_text","success":false,"result":{"error":"Not run: the previous request ended before this tool call was reached."}})");
    EXPECT_EQ(o.messages[5], message("user", " next "));
    // State that belonged to the previous request is cleared, while the messages stay.
    EXPECT_TRUE(o.pending_calls.empty());
    EXPECT_TRUE(o.actions.empty());
    EXPECT_FALSE(o.last_content.has_value());
    EXPECT_FALSE(o.plan.has_value());
    EXPECT_EQ(o.iteration_count, 0u);
}

TEST(BeginUserTurn, LeavesAnyOtherMemoryAlone) {
    // None of these has an unanswered call, so only the user message may be added. The stray
    // answer in the last row also stays, because removing it is left to trimming.
    const std::vector<std::vector<ChatMessage>> memories = {
        {message("system", "S")},
        {message("system", "S"), message("user", "hi"), message("assistant", "Hello.")},
        {message("system", "S"), asking(1, {call("c1", "play", "{}")}), answer("c1")},
        {message("system", "S"), answer("c1")},
    };
    for (const auto& m : memories) {
        Orchestrator o = memory(m);
        begin_user_turn(o, "again");
        std::vector<ChatMessage> expected = m;
        expected.push_back(message("user", "again"));
        EXPECT_EQ(o.messages, expected);
    }
}

TEST(BeginUserTurn, AnswersEveryCallInOrderWhenNoneRan) {
    // pending_calls is left empty here, so the open calls must be found from the messages alone.
    Orchestrator o = memory({message("system", "S"), message("user", "u"),
                             asking(0, {call("a", "play", "{}"), call("b", "seek", "{}"), call("c", "pause", "{}")})});
    answer_unanswered_calls(o, "why");
    ASSERT_EQ(o.messages.size(), 6u);
    EXPECT_EQ(o.messages[3].tool_call_id, "a");
    EXPECT_EQ(o.messages[4].tool_call_id, "b");
    EXPECT_EQ(o.messages[5].tool_call_id, "c");
    EXPECT_EQ(*o.messages[5].content, R"({"tool":"pause","success":false,"result":{"error":"why"}})");
    // The first run's answers now count, so a repeat adds nothing.
    answer_unanswered_calls(o, "again");
    EXPECT_EQ(o.messages.size(), 6u) << "answered calls get no second answer";
}

TEST(ActivePlanStep, IsTheFirstStepInProgress) {
    auto step = [](PlanStepStatus::Kind k) { return PlanStep{"c", "a", PlanStepStatus{k}}; };
    using K = PlanStepStatus;
    Orchestrator o;
    EXPECT_EQ(active_plan_step(o), std::nullopt);
    o.plan = std::vector<PlanStep>{};
    EXPECT_EQ(active_plan_step(o), std::nullopt);
    o.plan = std::vector<PlanStep>{step(K::pending), step(K::pending)};
    EXPECT_EQ(active_plan_step(o), std::nullopt);
    // Two steps are in progress, and the lower index 1 wins over 2. A missing plan, an empty one
    // and one with only pending steps all give no index.
    o.plan = std::vector<PlanStep>{step(K::completed), step(K::in_progress), step(K::in_progress)};
    EXPECT_EQ(active_plan_step(o), 1u);
}

}  // namespace
