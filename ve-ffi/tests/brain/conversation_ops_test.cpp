/*
 * Drives the saved AI chat through its FFI calls, with a scripted server standing in for the
 * model. A test signs in, queues a reply, sends a message and then compares the exported JSON
 * text; import puts a saved text in place of the current chat, and reset drops it. The chat lives
 * in state shared by the whole process, so one test runs calls from several threads and another
 * breaks that state in a child process. Outcome code 0 is success, 1 carries an FfiError, and 2
 * marks a refused or broken call.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "brain_test_support.hpp"
#include "ve_brain/orchestrator/conversation.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_ffi/conversation_ops.hpp"

namespace ve_ffi::brain_test {
namespace {

namespace json = ve_core::json;
using test::error_of;
using test::Outcome;

// Compared as part of a whole FfiError below, so a change to a single character of the wording,
// the dash included, fails the test.
constexpr const char* sign_in_text = "Sign in to use AI \u2014 open Settings and choose Sign in.";

using SavedConversations = BrainFixture;

TEST_F(SavedConversations, ExportResetAndImport) {
    // With no chat yet, and before signing in, export succeeds with empty text instead of an
    // error.
    EXPECT_EQ(export_text(), "");
    sign_in();
    const std::string folder = project_folder("p");
    reply("Hello!");
    ASSERT_EQ(send(folder, "hi there").code, 0);
    const std::string first = export_text();
    EXPECT_EQ(first, R"([{"role":"user","content":"hi there"},{"role":"assistant","content":"Hello!"}])");

    reset();
    EXPECT_EQ(export_text(), "");
    // The sign-in outlives the reset, so import works here without a second sign_in, and the round
    // trip must give back the same bytes.
    ASSERT_EQ(import_text(first).code, 0);
    EXPECT_EQ(export_text(), first);

    // Blank text counts as a chat with no messages. It exports as "[]", which differs from the
    // empty text given when there is no chat.
    ASSERT_EQ(import_text(" \n\t").code, 0);
    EXPECT_EQ(export_text(), "[]");

    // Import normalises: a null content is dropped on the way out, while an empty tool_calls list
    // is kept.
    ASSERT_EQ(import_text(R"([{"role":"assistant","content":null,"tool_calls":[]}])").code, 0);
    EXPECT_EQ(export_text(), R"([{"role":"assistant","tool_calls":[]}])");

    // A message may also be an array of values by position, here role and content first. The three
    // trailing nulls leave no fields in the export.
    ASSERT_EQ(import_text(R"([["user","hi",null,null,null]])").code, 0);
    EXPECT_EQ(export_text(), R"([{"role":"user","content":"hi"}])");

    // A saved chat that starts with an answer is taken as given.
    const std::string orphan = R"([{"role":"tool","content":"x","tool_call_id":"gone"}])";
    ASSERT_EQ(import_text(orphan).code, 0);
    EXPECT_EQ(export_text(), orphan);
}

TEST_F(SavedConversations, UnreadableTextsAreRefusedFirstAndChangeNothing) {
    struct Case {
        std::string label;
        std::string text;
        std::string message;  // empty: only the kind is checked
    };
    const std::vector<Case> cases = {
        {"no role", "[\n  {\"content\":\"x\"}]", "missing field `role` at line 2 column 17"},
        {"not an array", "{}", ""},
        {"trailing text", R"([] x)", ""},
        {"cut off", R"([{"role":"user")", ""},
        {"deep nesting", std::string(1000, '[') + std::string(1000, ']'), ""},
    };
    // Signed out, the text is still read first.
    for (const auto& c : cases) {
        // No one is signed in yet, so a Parse error here, and not the sign-in error, shows that
        // reading the text comes first.
        Outcome out = import_text(c.text);
        ASSERT_EQ(out.code, 1) << c.label;
        EXPECT_EQ(error_of(out).kind, FfiError::Kind::Parse) << c.label;
        if (!c.message.empty()) {
            EXPECT_EQ(error_of(out).message, c.message) << c.label;
        }
    }
    // Readable text gets past the parser and only then meets the sign-in check, which answers with
    // an Io error.
    Outcome valid_signed_out = import_text(R"([{"role":"user","content":"x"}])");
    ASSERT_EQ(valid_signed_out.code, 1);
    EXPECT_EQ(error_of(valid_signed_out), FfiError::io(sign_in_text));
    EXPECT_EQ(export_text(), "");  // no assistant was made

    sign_in();
    ASSERT_EQ(import_text(R"([{"role":"user","content":"kept"}])").code, 0);
    const std::string kept = export_text();
    // The same texts again, now with a chat to lose: the export after each refusal must still
    // equal the one taken before.
    for (const auto& c : cases) {
        EXPECT_EQ(import_text(c.text).code, 1) << c.label;
        EXPECT_EQ(export_text(), kept) << c.label;
    }
    // One byte over the limit of 64 * 1024 * 1024 = 67108864. Spaces are chosen well: without the
    // size check this would be blank text, a valid import that would replace the kept chat with
    // "[]".
    Outcome huge = import_text(std::string(max_conversation_bytes + 1, ' '));
    ASSERT_EQ(huge.code, 1);
    EXPECT_EQ(error_of(huge), FfiError::parse("Conversation is too large to import (more than 67108864 bytes)"));
    EXPECT_EQ(export_text(), kept);
}

TEST_F(SavedConversations, ARenewedTokenKeepsTheChatAndSigningOutEndsIt) {
    // Debug level is set before capturing so that the token search at the end covers the detailed
    // records too.
    ve_core::log::set_levels("debug");
    ve_core::log::Capture capture;
    sign_in("T-SECRET-1");
    const std::string folder = project_folder("p");
    reply("one");
    ASSERT_EQ(send(folder, "first").code, 0);
    // Signing in again without a reset changes the token only. The next send must carry the new
    // one and still build on the first exchange.
    sign_in("T-SECRET-2");
    reply("two");
    ASSERT_EQ(send(folder, "second").code, 0);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer T-SECRET-1");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer T-SECRET-2");
    ASSERT_TRUE(requests[0].header("x-session-affinity").has_value());
    // The affinity value changes along with the token, even though the conversation itself carries
    // on.
    EXPECT_NE(requests[0].header("x-session-affinity"), requests[1].header("x-session-affinity"));
    EXPECT_EQ(export_text(), R"([{"role":"user","content":"first"},{"role":"assistant","content":"one"},)"
                             R"({"role":"user","content":"second"},{"role":"assistant","content":"two"}])");

    server.always("POST", "/api/auth/logout", ve_test_http::ScriptedReply::json(200, "{}"));
    // Signing out ends the chat by itself; no reset is called before the empty export.
    ASSERT_EQ(test::call_void(&ve_ffi_fn_auth_sign_out).code, 0);
    EXPECT_EQ(export_text(), "");
    ve_core::log::set_levels("");
    // The prefix is shared by both tokens, so one search covers them.
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("T-SECRET"), std::string::npos) << r.message;
}

TEST_F(SavedConversations, ConcurrentCallsNeitherDeadlockNorTearTheConversation) {
    sign_in();
    const std::string folder = project_folder("p");
    server.always("POST", chat_path, ve_test_http::ScriptedReply::json(200, chat_reply("ok")));
    // One counter per thread. Each thread writes only its own element, so no lock is needed.
    std::vector<int> bad(8, 0);
    {
        // The jthreads join when this block closes, so the counters are read only after the
        // writers have finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                // A fixed seed per thread (1 for thread 0, 7920 for thread 1) repeats the same
                // choice of calls on each run; only the interleaving varies.
                std::mt19937 pick(static_cast<unsigned>(t) * 7919u + 1u);
                for (int i = 0; i < 6; ++i) {
                    switch (pick() % 3) {
                        case 0:
                            if (send(folder, "hi").code != 0) ++bad[t];
                            break;
                        case 1: {
                            const std::string text = export_text();
                            // Empty text is a fair answer, as another thread may just have reset
                            // the chat. Other text must parse as a complete conversation.
                            if (!text.empty() && !ve_brain::read_conversation_json(text).has_value()) ++bad[t];
                            break;
                        }
                        default:
                            reset();
                    }
                }
            });
        }
    }
    EXPECT_EQ(bad, std::vector<int>(8, 0));

    std::promise<Outcome> nested;
    // A blocking send made from the engine's own executor could wait for work that needs the very
    // thread it occupies. It must be refused with code 2 instead of hanging.
    asio::post(ve_core::runtime::engine_runtime().executor(), [&] { nested.set_value(send(folder, "hi")); });
    auto future = nested.get_future();
    // The bounded wait comes before get(), which would otherwise block for good on a deadlock.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get().code, 2);
    // The refused call poisoned nothing.
    EXPECT_EQ(send(folder, "again").code, 0);
}

using SavedConversationsDeathTest = BrainFixture;

TEST_F(SavedConversationsDeathTest, AFailureWhileBuildingTheAssistantPoisonsTheSlot) {
    // The poisoning lasts for the process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs this test again from its start in the child, so the child signs in
    // too and its import gets as far as building the assistant.
    sign_in();
    // The child reports through its exit code: 0 when all checks held, otherwise 10 plus the
    // number that failed, so two mismatches exit with 12.
    EXPECT_EXIT(
        {
            int failures = 0;
            {
                testing::ScopedAssistantSetup broken(
                    {sleeper, [](ve_brain::Orchestrator&) { throw ve_core::InvariantViolation("broken"); }});
                Outcome out = import_text("[]");
                failures += out.code != 2;
            }
            for (int i = 0; i < 2; ++i) {
                // The throwing setup has gone out of scope by now, yet export still fails, and
                // does so twice: the damage stays with the slot and not with the hook.
                Outcome exported = test::call_returning(&ve_ffi_fn_brain_export_conversation);
                failures += exported.code != 2 || exported.error_text() != "poisoned mutex";
            }
            Outcome reset_out = test::call_void(&ve_ffi_fn_brain_reset);
            failures += reset_out.code != 2 || reset_out.error_text() != "poisoned mutex";
            std::_Exit(failures == 0 ? 0 : 10 + failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ve_ffi::brain_test
