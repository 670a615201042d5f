/*
 * Drives whole turns through a harness with scripted model replies, an executor and recorded
 * requests. A turn sends the conversation, takes the tool calls from the reply and answers them in
 * order: set_plan inside the loop, other non-editor tools through the executor, and editor tools
 * by handing a pending action back to the caller. The caller must record the outcome before
 * running again, and the calls still queued then go ahead of the next request. Replies have to be
 * queued before the turn that uses them. Messages, action log, plan and log records are checked
 * after each turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../support/brain_harness.hpp"
#include "ve_brain/orchestrator/conversation.hpp"
#include "ve_brain/orchestrator/conversation_memory.hpp"
#include "ve_brain/orchestrator/tool_reply.hpp"
#include "ve_brain/orchestrator/turn_loop.hpp"
#include "ve_brain/tool_catalogue.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"

namespace {

using namespace ve_brain;
using ve_brain_test::BrainHarness;
using ve_brain_test::drive_turn;
using ve_brain_test::EditorReply;
using ve_brain_test::message;
using ve_brain_test::ScriptedCall;
namespace json = ve_core::json;

// A parse failure is reported with the text and null is returned, so the test can go on without
// touching a missing value.
json::Value parsed(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.has_value() ? std::move(*v) : json::Value();
}

std::string compact(const json::Value& v) { return json::write_compact(v); }

// A new brain already holds the system message, so there is a last element even before the first
// turn.
const ChatMessage& last(const Orchestrator& o) { return o.messages.back(); }

std::vector<std::string> records_of(const ve_core::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) out.push_back(r.message);
    return out;
}

// The leading line break ties the match to the start of a header line, and the comparison is
// case-sensitive. The 4 skips "\r\n" and ": ": for the 18 characters of x-session-affinity the
// value starts 22 past the match. A header that is absent gives an empty string.
std::string header_of(const std::string& head, const std::string& name) {
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// Its only step is in progress, which makes step 0 the active one and the number stamped on
// actions logged afterwards.
const char* const plan_one_step =
    R"({"steps":[{"content":"Split","active_form":"Splitting","status":"in_progress"}]})";

TEST(RunTurn, HandsBackAnEditorToolAndResumesWhereItStopped) {
    ve_core::log::set_levels("");
    ve_core::log::Capture capture;
    BrainHarness h("J-SECRET-1");
    // One reply with three kinds of call: c1 is answered by the loop, c2 stops the run, and c3 has
    // to wait in the queue until the caller resumes.
    h.reply("tool_calls", "On it", "R",
            {{"c1", "set_plan", plan_one_step},
             {"c2", "split_clip", R"({"clip_id":"v1","time":5})"},
             {"c3", "generate_speech", R"({"text":"hi"})"}});
    h.reply("stop", "Done splitting.");
    begin_user_turn(h.brain, "split v1 at 5 and read hi aloud");

    auto first = h.run();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->text, "Executing: split_clip");
    ASSERT_TRUE(first->pending.has_value());
    // The arguments arrive parsed, and the answer's text comes along because no action has been
    // logged with it yet; the set_plan call before it did not use it up.
    EXPECT_EQ(*first->pending, (PendingEditorAction{"split_clip", parsed(R"({"clip_id":"v1","time":5})"), "c2", "On it"}));
    ASSERT_TRUE(first->plan.has_value());
    ASSERT_EQ(first->plan->size(), 1u);
    EXPECT_EQ((*first->plan)[0], (PlanStep{"Split", "Splitting", {PlanStepStatus::in_progress}}));
    // Storing a plan is not an action, and split_clip is logged only once the caller reports back.
    EXPECT_TRUE(first->actions.empty());
    EXPECT_EQ(h.fake.request_count(), 1u);

    // System, user, assistant and the answer to c1. Nothing stands for c2 or c3 yet.
    ASSERT_EQ(h.brain.messages.size(), 4u);
    const ChatMessage& asked = h.brain.messages[2];
    EXPECT_EQ(asked.role, "assistant");
    EXPECT_EQ(asked.content, "On it");
    EXPECT_EQ(asked.reasoning_content, "R");
    ASSERT_TRUE(asked.tool_calls && asked.tool_calls->size() == 3);
    // The conversation keeps the arguments as the model wrote them, not as re-encoded JSON.
    EXPECT_EQ((*asked.tool_calls)[0].function.arguments, plan_one_step);
    EXPECT_EQ((*asked.tool_calls)[1].function.arguments, R"({"clip_id":"v1","time":5})");
    EXPECT_EQ((*asked.tool_calls)[2].id, "c3");
    EXPECT_EQ(last(h.brain), ve_brain::tool_message("c1", R"({"ok":true})"));

    // Answers c2 before the loop resumes. The last argument replaces the usual JSON answer, so the
    // model reads "X" while the action log keeps the result object.
    record_editor_action(h.brain, *first->pending, true, std::nullopt,
                         ToolResult(json::Object{{"type", "Ok"}}), "X");
    auto second = h.run();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->text, "Done splitting.");
    EXPECT_FALSE(second->pending.has_value());

    const auto executed = h.executor->calls();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].call.name, "generate_speech");
    EXPECT_EQ(executed[0].call.arguments, parsed(R"({"text":"hi"})"));
    EXPECT_EQ(executed[0].requests_so_far, 1u) << "queued calls run before the next request";

    ASSERT_EQ(second->actions.size(), 2u);
    const ActionRecord& split = second->actions[0];
    EXPECT_EQ(split.tool, "split_clip");
    EXPECT_EQ(split.plan_step, 0u);
    EXPECT_EQ(split.content, "On it");
    EXPECT_TRUE(split.success);
    EXPECT_EQ(split.error, std::nullopt);
    const ActionRecord& speech = second->actions[1];
    EXPECT_EQ(speech.tool, "generate_speech");
    EXPECT_EQ(speech.plan_step, 0u);
    // The text "On it" went to the first logged action, so it is not repeated here.
    EXPECT_EQ(speech.content, std::nullopt);
    EXPECT_FALSE(speech.success);
    // Taken from the "error" member of the result, which is also what the model is shown.
    EXPECT_EQ(speech.error, "Unknown tool: generate_speech");
    // The log copy shares its results.
    EXPECT_TRUE(second->actions[1].result.shares_value_with(h.brain.actions[1].result));

    const auto requests = h.fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    const json::Value body = parsed(requests[1].body);
    const auto& sent = body.find("messages")->as_array();
    std::vector<std::string> roles;
    for (const auto& m : sent) roles.push_back(m.find("role")->as_string().str());
    // The three answers follow the assistant message in call order, although c2 was answered by
    // the caller between the other two. A call left unanswered would show up here as a missing
    // tool entry.
    EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "tool", "tool", "tool"}));
    EXPECT_EQ(sent[3].find("tool_call_id")->as_string(), "c1");
    EXPECT_EQ(sent[4].find("tool_call_id")->as_string(), "c2");
    EXPECT_EQ(sent[4].find("content")->as_string(), "X");
    EXPECT_EQ(sent[5].find("tool_call_id")->as_string(), "c3");
    // The wrapper is written as tool, success, result, not in the sorted member order that
    // ToolResult uses.
    EXPECT_EQ(sent[5].find("content")->as_string(),
              R"({"tool":"generate_speech","success":false,"result":{"error":"Unknown tool: generate_speech"}})");

    const auto heads = h.request_heads();
    ASSERT_EQ(heads.size(), 2u);
    // Both requests of the turn carry the key drawn when the brain was made.
    EXPECT_EQ(header_of(heads[0], "x-session-affinity"), h.brain.chat_client.affinity_key);
    EXPECT_EQ(header_of(heads[1], "x-session-affinity"), h.brain.chat_client.affinity_key);
    for (const auto& r : requests) {
        // Searched in the raw body, because parsing would hide whether the number was sent as 1.0
        // or 1.
        EXPECT_NE(r.body.find(R"("temperature":1.0,)"), std::string::npos);
        EXPECT_NE(r.body.find(R"("max_completion_tokens":24000,)"), std::string::npos);
        EXPECT_EQ(r.body.find("response_format"), std::string::npos);
        const json::Value b = parsed(r.body);
        EXPECT_EQ(compact(*b.find("tools")).size(), 34'731u);
        EXPECT_EQ(compact(*b.find("tools")), offered_tools_json());
    }

    const auto exported = export_conversation(h.brain);
    ASSERT_FALSE(exported.empty());
    // The closing answer is exported with its role and content alone.
    EXPECT_EQ(write_conversation_json({exported.back()}), R"([{"role":"assistant","content":"Done splitting."}])");

    const auto records = records_of(capture);
    EXPECT_NE(std::ranges::find(records, "set_plan: 1"), records.end());
    EXPECT_NE(std::ranges::find(records, "Returning pending editor action: split_clip (c2)"), records.end());
    EXPECT_NE(std::ranges::find(records, "Kimi reasoning: R"), records.end());
    EXPECT_NE(std::ranges::find(records, "Kimi finish_reason=tool_calls tool_calls=3 content=On it"), records.end());
    // The token given to the harness must not turn up in any record, whatever the level.
    for (const auto& r : records) EXPECT_EQ(r.find("J-SECRET-1"), std::string::npos) << r;
}

// Replies are held as functions because each case queues them on a harness of its own; expected is
// both the returned text and the last stored message.
struct FinalCase {
    const char* name;
    std::vector<std::function<void(BrainHarness&)>> replies;
    std::string expected;
};

// The finish reason decides, not the list of calls: "stop" with a listed split_clip ends the turn,
// and "tool_calls" with an empty list ends it too. Where text is missing, the fallback depends on
// what happened before: "Done!" after a tool ran, otherwise the cut-off or unusable-answer text.
// An answer of spaces and newlines counts as missing.
TEST(RunTurn, EndsWithTheAnswerOrAFallbackText) {
    const std::vector<FinalCase> cases = {
        {"calls asked for but none listed", {[](BrainHarness& h) { h.reply("tool_calls", "Here"); }}, "Here"},
        {"no text after a tool ran",
         {[](BrainHarness& h) { h.reply("tool_calls", std::nullopt, std::nullopt, {{"c1", "generate_speech", "{}"}}); },
          [](BrainHarness& h) { h.reply("tool_calls", std::nullopt); }},
         "Done!"},
        {"calls of a finished answer",
         {[](BrainHarness& h) { h.reply("stop", "Fine", std::nullopt, {{"c1", "split_clip", R"({"time":1})"}}); }},
         "Fine"},
        {"blank text", {[](BrainHarness& h) { h.reply("stop", " \n\t "); }}, std::string(unusable_answer_text)},
        {"cut off with nothing done", {[](BrainHarness& h) { h.reply("length", std::nullopt); }},
         std::string(cut_off_text)},
        {"cut off with text", {[](BrainHarness& h) { h.reply("length", "Partial"); }}, "Partial"},
    };
    for (const auto& c : cases) {
        BrainHarness h;
        for (const auto& script : c.replies) script(h);
        auto driven = drive_turn(h, "go");
        ASSERT_TRUE(driven.outcome.has_value()) << c.name << ": " << driven.outcome.error();
        EXPECT_EQ(driven.outcome->text, c.expected) << c.name;
        EXPECT_FALSE(driven.outcome->pending.has_value()) << c.name;
        EXPECT_TRUE(driven.handed_back.empty()) << c.name;
        // A fallback text is stored as the assistant's message just like a real answer, so the
        // conversation does not end on a blank one.
        EXPECT_EQ(last(h.brain), message("assistant", c.expected)) << c.name;
        // Equal counts show that a cut-off or blank answer is not asked for again.
        EXPECT_EQ(h.fake.request_count(), c.replies.size()) << c.name;
    }
    // The stop answer's listed call reached neither the executor nor the caller.
    BrainHarness h;
    // The table used an editor tool, which could only show up with the caller. generate_speech
    // goes to the executor, so this covers the other way a listed call could slip through.
    h.reply("stop", "Fine", std::nullopt, {{"c1", "generate_speech", "{}"}});
    drive_turn(h, "go");
    EXPECT_TRUE(h.executor->calls().empty());
    EXPECT_TRUE(h.brain.pending_calls.empty());
}

TEST(RunTurn, StopsAtTheIterationLimitAndOnFailedRequests) {
    ve_core::log::set_levels("");
    ve_core::log::Capture capture;
    BrainHarness h("J-SECRET-1");
    // Queues a reply with a single call whose id is "s" and the number, so the last answered call
    // can be told from its id.
    auto speech = [&h](int n, std::string_view name = "generate_speech") {
        h.reply("tool_calls", std::nullopt, std::nullopt, {{"s" + std::to_string(n), std::string(name), "{}"}});
    };
    {
        // Each reply costs one request and one tool run. The fiftieth call is still carried out,
        // and then the turn ends without a fifty-first request.
        for (int i = 0; i < 50; ++i) speech(i);
        auto driven = drive_turn(h, "talk");
        ASSERT_TRUE(driven.outcome.has_value()) << driven.outcome.error();
        EXPECT_EQ(driven.outcome->text, iteration_limit_text);
        EXPECT_EQ(h.requests_since_fresh(), 50u);
        EXPECT_EQ(h.executor->calls().size(), 50u);
        // The limit text is only returned to the caller. The conversation stops at the answer to
        // the fiftieth call, numbered 49 from zero.
        EXPECT_EQ(last(h.brain).role, "tool");
        EXPECT_EQ(last(h.brain).tool_call_id, "s49");
        EXPECT_EQ(write_conversation_json(export_conversation(h.brain)).find("Reached maximum"), std::string::npos);
    }
    {
        h.fresh_brain();
        // 49 tool rounds and a closing answer make exactly 50 requests, so an answer on the last
        // permitted request still counts.
        for (int i = 0; i < 49; ++i) speech(i);
        h.reply("stop", "Finished");
        auto driven = drive_turn(h, "talk");
        ASSERT_TRUE(driven.outcome.has_value()) << driven.outcome.error();
        EXPECT_EQ(driven.outcome->text, "Finished");
        EXPECT_EQ(h.requests_since_fresh(), 50u);
    }
    {
        // A pending action does not restart the count.
        h.fresh_brain();
        // Call 30 is handed back, with 20 replies left after it. If resuming set the count to
        // zero, those 20 would not reach the limit and the turn would ask for a reply that was
        // never queued.
        for (int i = 1; i <= 50; ++i) speech(i, i == 30 ? "split_clip" : "generate_speech");
        auto driven = drive_turn(h, "talk");
        ASSERT_TRUE(driven.outcome.has_value()) << driven.outcome.error();
        EXPECT_EQ(driven.handed_back.size(), 1u);
        EXPECT_EQ(driven.outcome->text, iteration_limit_text);
        EXPECT_EQ(h.requests_since_fresh(), 50u);
        EXPECT_EQ(h.fake.pending_replies(), 0u);
    }
    {
        h.fresh_brain();
        // Five replies match one attempt and four retries. The waits double from 800 ms, and the
        // fifth failure returns at once.
        for (int i = 0; i < 5; ++i) h.reply_status(503, "b5");
        auto driven = drive_turn(h, "hello");
        ASSERT_FALSE(driven.outcome.has_value());
        EXPECT_EQ(driven.outcome.error(), "Kimi API error 503 Service Unavailable: b5");
        // The backoff went through the harness's sleeper, which records and returns.
        EXPECT_EQ(h.waits_ms(), (std::vector<long>{800, 1600, 3200, 6400}));
        EXPECT_EQ(h.requests_since_fresh(), 5u);
        // The user's message stays and nothing is added after it, so the history holds just the
        // system and user entries.
        EXPECT_EQ(last(h.brain), message("user", "hello"));
        EXPECT_EQ(h.brain.messages.size(), 2u);
        EXPECT_TRUE(h.brain.pending_calls.empty());
    }
    {
        h.fresh_brain();
        // A 400 is final: one request and no retry, unlike the 503 above.
        h.reply_status(400, "bad");
        auto driven = drive_turn(h, "hello");
        ASSERT_FALSE(driven.outcome.has_value());
        EXPECT_EQ(driven.outcome.error(), "Kimi API error 400 Bad Request: bad");
        EXPECT_EQ(h.requests_since_fresh(), 1u);
        // The waits are not cleared by fresh_brain, so the four from the previous block are still
        // listed and a fifth would mean a wait here.
        EXPECT_EQ(h.waits_ms().size(), 4u) << "no wait after a refusal";
    }
    // One capture spans all the blocks, so the token is looked for in the records of retries and
    // failures too.
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("J-SECRET-1"), std::string::npos) << r.message;
}

TEST(RunTurn, FailedRequestKeepsWhatTheTurnAppended) {
    BrainHarness h;
    h.reply("tool_calls", std::nullopt, std::nullopt, {{"c1", "generate_speech", "{}"}});
    h.reply_status(400, "bad");
    auto driven = drive_turn(h, "hello");
    ASSERT_FALSE(driven.outcome.has_value());
    // System, user, assistant and the tool answer from the first round. The failed second request
    // removes none of them, so each stored call keeps its answer.
    ASSERT_EQ(h.brain.messages.size(), 4u);
    EXPECT_EQ(last(h.brain).tool_call_id, "c1");
}

TEST(RunTurn, StoresPlansAndAnswersEveryPlanCall) {
    ve_core::log::set_levels("");
    // active is the index of the step in progress, unset when there is none.
    struct Case {
        std::string arguments;
        std::size_t steps;
        std::optional<std::size_t> active;
    };
    const std::string two = R"([{"content":"A","active_form":"Doing A","status":"completed"},{"content":"B","active_form":"Doing B","status":"in_progress"}])";
    // Two shapes are read: an object with "steps", and the step list wrapped in one more array.
    // With A completed and B in progress the active index is 1. An empty list, a wrong type or
    // broken JSON gives an empty plan.
    const std::vector<Case> cases = {
        {R"({"steps":)" + two + "}", 2, 1},
        {"[" + two + "]", 2, 1},
        {R"({"steps":[{"content":"A","active_form":"a","status":"pending"}]})", 1, std::nullopt},
        {"[]", 0, std::nullopt},
        {R"({"steps":3})", 0, std::nullopt},
        {"{", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        ve_core::log::Capture capture;
        BrainHarness h;
        h.reply("tool_calls", std::nullopt, std::nullopt, {{"p1", "set_plan", c.arguments}});
        h.reply("stop", "ok");
        auto driven = drive_turn(h, "plan");
        ASSERT_TRUE(driven.outcome.has_value()) << c.arguments;
        // An unreadable plan still sets the member; it holds zero steps, which is different from
        // having no plan.
        ASSERT_TRUE(driven.outcome->plan.has_value()) << c.arguments;
        EXPECT_EQ(driven.outcome->plan->size(), c.steps) << c.arguments;
        EXPECT_EQ(active_plan_step(h.brain), c.active) << c.arguments;
        EXPECT_TRUE(driven.outcome->actions.empty()) << c.arguments;
        // Index 3 follows system, user and assistant. The answer is the same even for "{", where
        // other tools would get an error about invalid JSON.
        EXPECT_EQ(h.brain.messages[3], ve_brain::tool_message("p1", R"({"ok":true})")) << c.arguments;
        const auto records = records_of(capture);
        EXPECT_NE(std::ranges::find(records, "set_plan: " + std::to_string(c.steps)), records.end()) << c.arguments;
    }

    BrainHarness h;
    h.reply("tool_calls", std::nullopt, std::nullopt, {{"p1", "set_plan", cases[0].arguments}});
    h.reply("tool_calls", std::nullopt, std::nullopt, {{"p2", "set_plan", cases[2].arguments}});
    h.reply("stop", "ok");
    auto driven = drive_turn(h, "plan");
    ASSERT_TRUE(driven.outcome.has_value());
    // The second plan replaces the first as a whole: one step, not the three that merging would
    // give.
    ASSERT_EQ(driven.outcome->plan->size(), 1u);
    EXPECT_EQ((*driven.outcome->plan)[0].content, "A");
    EXPECT_EQ(driven.outcome->text, "ok") << "plan calls alone are no actions";
}

TEST(RunTurn, ActionLogTakesTheAnswerTextOnceAndOnlyStringErrors) {
    BrainHarness h;
    // Three preset results: an "error" that is a number, a result that is bare text, and a
    // success. Neither of the first two provides a string error, so both are logged as failed with
    // no error text.
    h.executor->script({"generate_speech", json::Object{{"error", 5}}, false});
    h.executor->script({"generate_sound", json::Value("x"), false});
    h.executor->script({"cf_generate_image", json::Object{{"path", "/tmp/a.png"}}, true});
    h.reply("tool_calls", "C", std::nullopt,
            {{"c1", "generate_speech", "{}"}, {"c2", "generate_sound", "{}"}, {"c3", "cf_generate_image", "{}"}});
    h.reply("stop", "done");
    auto driven = drive_turn(h, "make things");
    ASSERT_TRUE(driven.outcome.has_value());
    const auto& actions = driven.outcome->actions;
    ASSERT_EQ(actions.size(), 3u);
    // The text of a reply with several calls goes to its first action only; repeating it would
    // show the same words three times in the log.
    EXPECT_EQ(actions[0].content, "C");
    EXPECT_EQ(actions[1].content, std::nullopt);
    EXPECT_EQ(actions[2].content, std::nullopt);
    EXPECT_EQ(actions[0].error, std::nullopt);
    EXPECT_EQ(actions[1].error, std::nullopt);
    EXPECT_FALSE(actions[0].success);
    EXPECT_TRUE(actions[2].success);
    EXPECT_EQ(actions[1].result.text(), R"("x")");
    // No plan was set in this turn, so there is no step to stamp.
    EXPECT_EQ(actions[0].plan_step, std::nullopt);
    // The model still receives the full result, including the numeric error that the log left out.
    EXPECT_EQ(*h.brain.messages[3].content, R"({"tool":"generate_speech","success":false,"result":{"error":5}})");
    EXPECT_EQ(*h.brain.messages[4].content, R"({"tool":"generate_sound","success":false,"result":"x"})");
    EXPECT_EQ(*h.brain.messages[5].content,
              R"({"tool":"cf_generate_image","success":true,"result":{"path":"/tmp/a.png"}})");
}

TEST(RunTurn, CallerRecordsTakeTheAnswerTextAndAnUnknownId) {
    BrainHarness h;
    // The first call comes with an empty id; its answer is stored under "unknown" further down.
    h.reply("tool_calls", "T", std::nullopt, {{"", "play", "{}"}, {"c2", "pause", "{}"}});
    h.reply("stop", "done");
    // Stands in for the editor: play gets the harness's default reply, while pause reports a
    // failure with its own message for the model.
    auto driven = drive_turn(h, "play then pause", [](const PendingEditorAction& a) {
        EditorReply r;
        if (a.name == "pause") {
            r.success = false;
            r.error = "nothing playing";
            r.tool_message = "P";
        }
        return r;
    });
    ASSERT_TRUE(driven.outcome.has_value());
    ASSERT_EQ(driven.handed_back.size(), 2u);
    EXPECT_EQ(driven.handed_back[0].content, "T");
    EXPECT_EQ(driven.handed_back[1].content, std::nullopt) << "the first record took the text";
    const auto& actions = driven.outcome->actions;
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].content, "T");
    EXPECT_EQ(actions[1].error, "nothing playing");
    EXPECT_EQ(h.brain.messages[3].tool_call_id, "unknown");
    // The caller's text is stored as given, without the JSON wrapper; the error goes to the action
    // log only.
    EXPECT_EQ(h.brain.messages[4], ve_brain::tool_message("c2", "P"));
    EXPECT_EQ(driven.outcome->text, "done");
}

TEST(RunTurn, ArgumentsThatDoNotParseAreAnsweredAndNotRun) {
    ve_core::log::set_levels("");
    ve_core::log::Capture capture;
    BrainHarness h;
    // Two calls with broken arguments come before a good one. In the first, the object closes at
    // column 16 and the stray x sits at column 18, the position quoted in the expected error.
    h.reply("tool_calls", std::nullopt, std::nullopt,
            {{"c1", "split_clip", R"({"clip_id":"c1"} x)"}, {"c2", "add_text", R"({"text":)"}, {"c3", "generate_speech", "{}"}});
    h.reply("stop", "ok");
    auto driven = drive_turn(h, "go");
    ASSERT_TRUE(driven.outcome.has_value());
    // split_clip and add_text are editor tools, yet neither reaches the caller, because the
    // arguments are checked before anything is handed back.
    EXPECT_TRUE(driven.handed_back.empty());

    // The parser itself supplies the wording for the cut-off input, so this check follows any
    // change in its message.
    const std::string eof = json::parse_value(R"({"text":)").error().text();
    EXPECT_EQ(*h.brain.messages[3].content,
              R"({"tool":"split_clip","success":false,"result":{"error":"Arguments are not valid JSON (trailing characters at line 1 column 18). The tool was not run; call it again with one JSON object."}})");
    EXPECT_EQ(*h.brain.messages[4].content,
              R"({"tool":"add_text","success":false,"result":{"error":"Arguments are not valid JSON ()" + eof +
                  R"(). The tool was not run; call it again with one JSON object."}})");
    const auto executed = h.executor->calls();
    // The bad calls do not stop the queue: c3 behind them still runs.
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].call.id, "c3");

    const auto& actions = driven.outcome->actions;
    // Calls that were refused are logged as failed actions, with the same error text that the
    // model reads.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].tool, "split_clip");
    EXPECT_FALSE(actions[0].success);
    EXPECT_EQ(actions[0].error,
              "Arguments are not valid JSON (trailing characters at line 1 column 18). The tool was not run; call it "
              "again with one JSON object.");

    std::size_t warnings = 0;
    for (const auto& r : capture.records()) {
        if (r.level != spdlog::level::warn) continue;
        if (r.message.starts_with("Failed to parse tool arguments for split_clip: trailing characters at line 1 column 18")) ++warnings;
    }
    EXPECT_EQ(warnings, 1u);
}

TEST(RunTurn, LongOrDeepArgumentsStayBounded) {
    ve_core::log::set_levels("");
    ve_core::log::Capture capture;
    BrainHarness h;
    // An unclosed string of a million characters, to show that neither the answer nor the log
    // copies the input whole.
    const std::string huge = R"({"text":")" + std::string(1'000'000, 'q');
    // 100 nested arrays must be accepted and 300 refused, so the depth limit lies between them.
    // The last input opens 200,000 levels and must be turned down by the same limit, not by
    // running out of stack.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string deeper = std::string(300, '[') + std::string(300, ']');
    const std::string bottomless(200'000, '[');
    h.reply("tool_calls", std::nullopt, std::nullopt,
            {{"c1", "generate_speech", huge}, {"c2", "generate_speech", deep}, {"c3", "generate_speech", deeper},
             {"c4", "generate_speech", bottomless}});
    h.reply("stop", "ok");
    auto driven = drive_turn(h, "go");
    ASSERT_TRUE(driven.outcome.has_value());

    for (const auto& r : capture.records()) {
        // The letter q marks the huge argument, so counting it measures how much of that text
        // reached a single record.
        EXPECT_LE(std::ranges::count(r.message, 'q'), 200) << r.message.substr(0, 120);
    }
    const auto executed = h.executor->calls();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].call.id, "c2");
    // The accepted nesting arrives at the executor intact and writes back to the same text.
    EXPECT_EQ(compact(executed[0].call.arguments), deep);
    // Looks the answer up by call id, not by position, and returns a fixed text when there is
    // none, so a missing answer fails the searches below.
    auto answer_to = [&h](std::string_view id) -> std::string {
        for (const auto& m : h.brain.messages) {
            if (m.role == "tool" && m.tool_call_id == id) return *m.content;
        }
        return "no answer";
    };
    for (const char* id : {"c3", "c4"}) {
        EXPECT_NE(answer_to(id).find("recursion limit exceeded"), std::string::npos) << answer_to(id);
        EXPECT_NE(answer_to(id).find("The tool was not run"), std::string::npos) << id;
    }
    EXPECT_NE(answer_to("c1").find("EOF while parsing a string"), std::string::npos) << answer_to("c1");
}

TEST(RunTurn, FinishRecordShowsWholeCharactersOnly) {
    ve_core::log::set_levels("");
    ve_core::log::Capture capture;
    BrainHarness h;
    // The two bytes of é sit at offsets 99 and 100, so a preview cut after 100 bytes would split
    // it. The record is expected to drop the whole character and end after 99 letters.
    const std::string content = std::string(99, 'a') + "é and more";
    h.reply("stop", content, std::string(5'000, 'z'));
    auto driven = drive_turn(h, "go");
    ASSERT_TRUE(driven.outcome.has_value());
    // Shortening applies to the log alone; the caller gets the full text.
    EXPECT_EQ(driven.outcome->text, content);
    const auto records = records_of(capture);
    EXPECT_NE(std::ranges::find(records, "Kimi finish_reason=stop tool_calls=0 content=" + std::string(99, 'a')),
              records.end());
    for (const auto& r : records) {
        if (r.starts_with("Kimi reasoning: ")) {
            // Of 5000 bytes of reasoning the record shows the first 4096 and states the full size,
            // so a reader can tell that it was cut.
            EXPECT_EQ(std::ranges::count(r, 'z'), 4096);
            EXPECT_NE(r.find("5000 bytes"), std::string::npos);
        }
    }
}

}  // namespace
