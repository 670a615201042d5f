/*
 * Runs whole assistant turns through the C entry point against scripted model replies, and checks
 * the reply's fields, the tool messages in the conversation and the project file. BrainSend tests
 * run a turn from start to end on the calling thread. PausedTurn tests hold the turn at its second
 * model request, on a thread of its own, so that another operation can touch the same project or
 * account meanwhile. Edits go to the live session and are read back through a fresh load of the
 * file. The conversation carries over between sends within one test, so later sends see the
 * messages of earlier ones.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "brain_test_support.hpp"
#include "ve_brain/orchestrator/conversation.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_ffi/assistant_slot.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/settings/account_listeners.hpp"
#include "ve_project/session/project_session.hpp"

namespace ve_ffi::brain_test {
namespace {

namespace fs = std::filesystem;
namespace json = ve_core::json;
using test::error_of;
using test::Outcome;

constexpr const char* sign_in_text = "Sign in to use AI \u2014 open Settings and choose Sign in.";

// Binary mode keeps the bytes as they are, so two results can be compared to show that a file was
// not rewritten. A file that cannot be opened reads as empty.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tool message contents of an exported conversation, in order.
std::vector<std::string> tool_contents(const std::string& exported) {
    std::vector<std::string> out;
    auto messages = ve_brain::read_conversation_json(exported);
    EXPECT_TRUE(messages.has_value()) << exported;
    if (!messages) return out;
    for (const auto& m : *messages) {
        // A tool message without content still takes a place as an empty string, so positions in
        // the result match the order of the calls.
        if (m.role == "tool") out.push_back(m.content.value_or(""));
    }
    return out;
}

// Counts video clips over all sequences. Audio and text clips are left out, so a split of one
// video clip raises the count by exactly one.
std::size_t clip_count(const ve_core::Project& p) {
    std::size_t n = 0;
    for (const auto& s : p.sequences) n += s.video_clips.size();
    return n;
}

// The pointer leads into p, so a caller that reads the clip has to keep the project in a named
// variable. A temporary project will do for a comparison with null.
const ve_core::VideoClip* clip(const ve_core::Project& p, std::string_view id) {
    for (const auto& s : p.sequences) {
        for (const auto& c : s.video_clips) {
            if (c.id == id) return &c;
        }
    }
    return nullptr;
}

using BrainSend = BrainFixture;

// The user is checked before the project is opened: no request leaves, no session appears for the
// folder, and no conversation is started.
TEST_F(BrainSend, SignedOutSendsNothingAndOpensNothing) {
    const std::string folder = project_folder("p");
    Outcome out = send(folder, "hi");
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io(sign_in_text));
    EXPECT_EQ(server.request_count(), 0u);
    {
        EXPECT_EQ(find_session(folder), nullptr);
    }
    EXPECT_EQ(export_text(), "");
}

// Intents the turn answers itself, from the model's calls to the reply's fields.
TEST_F(BrainSend, IntentsTable) {
    sign_in();
    ve_core::Project two_sequences = project_with_clip(25);
    // The 10 second clip is swapped for one of 7.5 seconds. The second sequence holds audio from 4
    // for 5.25 seconds, so the project's latest end is 9.25 and lies neither in the first sequence
    // nor in a video clip.
    two_sequences.sequences[0].video_clips[0] = project_with_clip(25, 7.5).sequences[0].video_clips[0];
    two_sequences.sequences.push_back(ve_core::Sequence::make("Second"));
    two_sequences.sequences[1].push_audio_clip(ve_core::AudioClip::make("m2", 0, 4, 5.25));
    ve_core::Project text_only = ve_core::Project::make("t");
    text_only.sequences[0].push_text_clip(ve_core::TextClip::make(0, "Title", 2, 30));
    const std::string clips = project_folder("clips", two_sequences);
    const std::string texts = project_folder("texts", text_only);
    ve_core::Project no_rate = ve_core::Project::make("u");
    // A rate of zero gives no usable frame length, which is what the "frame rate unknown" case
    // needs.
    no_rate.sequences[0].frame_rate = 0;
    const std::string untimed = project_folder("untimed", no_rate);

    struct Case {
        std::string label;
        std::string folder;
        double playhead;
        bool playing;
        std::vector<Call> calls;
        FfiBrainReply expected;
    };
    // Fields not set here keep their defaults, so a case also checks that no other intent was
    // raised.
    const auto expect = [](double playhead, bool playing, bool playback_changed) {
        FfiBrainReply r;
        r.text = "ok";
        r.playhead = playhead;
        r.playing = playing;
        r.playback_changed = playback_changed;
        return r;
    };
    std::vector<Case> cases;
    // Correcting a bad starting playhead does not count as a playback change: -3 and nan both
    // become 0 while playback_changed stays false.
    cases.push_back({"negative playhead, no action", clips, -3, true, {}, expect(0, true, false)});
    cases.push_back({"nan playhead", clips, std::nan(""), false, {}, expect(0, false, false)});
    // The model sometimes nests its arguments one level deeper under "arguments", and both forms
    // are read. The target 12 lies past the last clip's end at 9.25 and is kept.
    cases.push_back({"seek wrapped", clips, 1, false, {{"c1", "seek", R"({"arguments":{"time":12}})"}},
                     expect(12, false, true)});
    cases.push_back({"seek not a number", clips, 2, false, {{"c1", "seek", R"({"time":"x"})"}},
                     expect(2, false, false)});
    // "position" is read like "time". The target is held at 0, and the call still counts as a
    // playback change, unlike the unusable "x" above.
    cases.push_back({"seek position below zero", clips, 2, false, {{"c1", "seek", R"({"position":-4})"}},
                     expect(0, false, true)});
    cases.push_back({"seek relative", clips, 2, false, {{"c1", "seek_relative", R"({"delta":1.5})"}},
                     expect(3.5, false, true)});
    // The sum 2e308 is beyond what a double can hold and would become infinity, so the call leaves
    // the playhead where it was.
    cases.push_back({"overflowing delta ignored", clips, 1e308, false,
                     {{"c1", "seek_relative", R"({"delta":1e308})"}}, expect(1e308, false, false)});
    // Three frames at 25 per second are 0.12 seconds, and 1 - 0.12 gives 0.88.
    cases.push_back({"step back three frames at 25 fps", clips, 1, false,
                     {{"c1", "step_frame", R"({"direction":"backward","count":3})"}}, expect(0.88, false, true)});
    cases.push_back({"one frame forward", clips, 0, false, {{"c1", "step_frame", "{}"}}, expect(0.04, false, true)});
    // Without a usable rate a step counts as one thirtieth of a second.
    cases.push_back({"frame rate unknown", untimed, 0, false, {{"c1", "step_frame", "{}"}},
                     expect(1.0 / 30, false, true)});
    cases.push_back({"forward false at zero", clips, 0, false, {{"c1", "step_frame", R"({"forward":false})"}},
                     expect(0, false, true)});
    // The first count is cut to 600 and 2.9 is rounded down to 2, so the two steps add up to 602
    // frames, or 24.08 seconds at 25 frames per second.
    cases.push_back({"count capped and rounded down", clips, 0, false,
                     {{"c1", "step_frame", R"({"count":1e9})"}, {"c2", "step_frame", R"({"count":2.9})"}},
                     expect(602.0 / 25, false, true)});
    // The toggle acts on the state the play call left, so playback ends up stopped as it began,
    // yet the change is still reported.
    cases.push_back({"play then toggle", clips, 0, false,
                     {{"c1", "play", "{}"}, {"c2", "toggle_playback", "{}"}}, expect(0, false, true)});
    cases.push_back({"go to end of the latest sequence", clips, 3, false, {{"c1", "go_to_end", "{}"}},
                     expect(9.25, false, true)});
    // The text clip does not count towards the end, so the playhead goes to 0.
    cases.push_back({"go to end with only text", texts, 3, false, {{"c1", "go_to_end", "{}"}},
                     expect(0, false, true)});
    {
        FfiBrainReply r = expect(0, false, false);
        r.undo = 2;
        cases.push_back({"two undos", clips, 0, false, {{"c1", "undo", "{}"}, {"c2", "undo", "{}"}}, r});
    }
    {
        // The same r is altered between the cases; push_back copies it, so the earlier entries
        // keep their values. Steps of several calls add up, and 50 + 50 is held at 60.
        FfiBrainReply r = expect(0, false, false);
        r.redo = 4;
        cases.push_back({"redo steps", clips, 0, false, {{"c1", "redo", R"({"steps":4})"}}, r});
        r.redo = 0;
        r.undo = 60;
        cases.push_back({"undo held at the undo depth", clips, 0, false,
                         {{"c1", "undo", R"({"steps":50})"}, {"c2", "undo", R"({"steps":50})"}}, r});
    }
    {
        // Questions do not add up as undo steps do: the later one replaces the earlier. The second
        // call also shows the nested form of the arguments.
        FfiBrainReply r = expect(0, false, false);
        r.analyze_video = "";
        cases.push_back({"analysis without question", clips, 0, false, {{"c1", "analyze_video", "{}"}}, r});
        r.analyze_video = "who?";
        cases.push_back({"later question wins", clips, 0, false,
                         {{"c1", "analyze_video", R"({"question":"what?"})"},
                          {"c2", "analyze_video", R"({"arguments":{"question":"who?"}})"}},
                         r});
    }
    {
        FfiBrainReply r = expect(0, false, false);
        r.subtitles = true;
        r.extract_highlights = true;
        cases.push_back({"application jobs", clips, 0, false,
                         {{"c1", "generate_subtitles", "{}"}, {"c2", "extract_highlights", "{}"}}, r});
    }

    // The cases share one assistant and one growing conversation, so each exact comparison also
    // shows that counts and flags from an earlier turn do not leak into the next reply.
    for (const auto& c : cases) {
        // A turn without calls makes a single request. A second reply queued for it would be left
        // over and answer the next case instead.
        if (c.calls.empty()) {
            reply("ok");
        } else {
            script_turn(c.calls);
        }
        Outcome out = send(c.folder, "do it", c.playhead, c.playing);
        ASSERT_EQ(out.code, 0) << c.label << ": " << error_of(out).message;
        FfiBrainReply got = reply_of(out);
        // The playhead comes from arithmetic on fractions, so it is compared within a tolerance
        // and then overwritten. The comparison of the whole reply can then be exact for the other
        // fields.
        EXPECT_NEAR(got.playhead, c.expected.playhead, 1e-12) << c.label;
        got.playhead = c.expected.playhead;
        EXPECT_EQ(got, c.expected) << c.label;
    }
    // Nothing left in the queue shows that no turn made fewer requests than its script foresaw.
    EXPECT_EQ(server.pending_replies(), 0u);
}

TEST_F(BrainSend, ToolMessagesCarryTheOutcome) {
    sign_in();
    const std::string empty = project_folder("empty", ve_core::Project::make("e"));
    // The third call has an empty id, which is answered under "unknown", and delete_clip comes
    // without the clip_id it needs. One failing call does not end the turn: the others still get
    // their own answers.
    script_turn({{"c1", "play", "{}"},
                 {"c2", "generate_subtitles", "{}"},
                 {"", "pause", "{}"},
                 {"c4", "list_clips", "{}"},
                 {"c5", "delete_clip", "{}"}});
    Outcome out = send(empty, "go");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_FALSE(reply_of(out).changed);

    const std::string exported = export_text();
    // A tool message's content is JSON written as text inside the exported JSON, which is why its
    // quotes are escaped here. Further down, tool_contents() has undone that layer.
    EXPECT_NE(exported.find(R"({"role":"tool","content":"{\"action\":\"play\",\"error\":null,\"result\":null,)"
                            R"(\"success\":true}","tool_call_id":"c1"})"),
              std::string::npos)
        << exported;
    EXPECT_NE(exported.find(R"(\"success\":false}","tool_call_id":"c2"})"), std::string::npos);
    EXPECT_NE(exported.find(R"("tool_call_id":"unknown")"), std::string::npos);
    const auto contents = tool_contents(exported);
    ASSERT_EQ(contents.size(), 5u);
    // The job is only requested during the turn, so the tool message reports no success and
    // explains why in its error text, although the reply to the application does ask for
    // subtitles.
    const json::Value subtitles = *json::parse_value(contents[1]);
    EXPECT_EQ(subtitles.find("error")->as_string(),
              "Subtitles are being generated now (transcribing the audio); they'll appear on the timeline in a few "
              "seconds. Tell the user it's underway \u2014 do NOT claim they're already visible.");
    EXPECT_TRUE(subtitles.find("result")->is_null());
    EXPECT_EQ(contents[3],
              R"({"action":"list_clips","error":null,"result":{"data":{"clips":[]},"type":"ClipList"},"success":true})");
    EXPECT_EQ(contents[4], R"({"action":"delete_clip","error":"Missing clip_id","result":null,"success":false})");
}

TEST_F(BrainSend, EditsAreSavedOnceAndLookingChangesNothing) {
    sign_in();
    ve_core::Project base = project_with_clip();
    base.sequences[0].add_marker(ve_core::Marker::make("M", 4));
    const std::string folder = project_folder("p", base);
    const fs::path file = fs::path(folder) / "project.vesk";
    const std::string before = file_bytes(file);

    // Neither call edits the project, and go_to_marker leaves the reply's playhead at 1 and not at
    // the marker's 4. The file must stay the same byte for byte.
    script_turn({{"c1", "list_clips", "{}"}, {"c2", "go_to_marker", R"({"name":"M"})"}});
    Outcome looked = send(folder, "look", 1);
    ASSERT_EQ(looked.code, 0) << error_of(looked).message;
    EXPECT_FALSE(reply_of(looked).changed);
    EXPECT_FALSE(reply_of(looked).playback_changed);
    EXPECT_EQ(reply_of(looked).playhead, 1);
    EXPECT_EQ(file_bytes(file), before);

    // A tool that fails is an answer to the model, not a failed call: the status is 0, changed
    // stays false and nothing is written.
    script_turn({{"c1", "split_clip", R"({"clip_id":"nope","time":3})"}});
    Outcome failed = send(folder, "split a missing clip");
    ASSERT_EQ(failed.code, 0) << error_of(failed).message;
    EXPECT_FALSE(reply_of(failed).changed);
    EXPECT_EQ(file_bytes(file), before);
    // The conversation still holds the tool messages of the earlier send, so the newest one is
    // taken from the end.
    const auto failure = *json::parse_value(tool_contents(export_text()).back());
    EXPECT_FALSE(failure.find("success")->as_bool());
    EXPECT_TRUE(failure.find("error")->is_string());

    // Splitting the clip from 0 to 10 at 3 leaves "a1" as the first part, 3 seconds long, and adds
    // one clip for the rest.
    script_turn({{"c1", "split_clip", R"({"clip_id":"a1","time":3})"}});
    Outcome split = send(folder, "split");
    ASSERT_EQ(split.code, 0) << error_of(split).message;
    EXPECT_TRUE(reply_of(split).changed);
    const ve_core::Project saved = saved_project(folder);
    EXPECT_EQ(clip_count(saved), 2u);
    ASSERT_NE(clip(saved, "a1"), nullptr);
    EXPECT_DOUBLE_EQ(clip(saved, "a1")->timeline_duration, 3);
}

// A chat function that stops at its n-th request until the test lets it go.
struct Gate {
    // Requests are counted from 1. The turn sets reached and the test sets release, each once,
    // since a promise can be fulfilled a single time. The shared future is made from release, so
    // it must stay declared after it.
    int at;
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

asio::awaitable<ve_core::expected<ve_brain::ChatCompletion, std::string>> gated_chat(
    ve_brain::ChatFunction inner, std::shared_ptr<Gate> gate, std::shared_ptr<int> calls,
    const ve_brain::providers::ChatServiceConfig& client, const std::vector<ve_brain::ChatMessage>& messages,
    std::optional<std::span<const json::Value>> tools, float temperature, std::uint32_t max_tokens) {
    // Equality, not "at least", lets the gate act on one request and leaves later ones alone; a
    // second set_value would throw. The wait blocks the thread that runs the coroutine instead of
    // suspending it.
    if (++*calls == gate->at) {
        gate->reached.set_value();
        gate->released.wait();
    }
    co_return co_await inner(client, messages, tools, temperature, max_tokens);
}

testing::AssistantSetup gated_setup(std::shared_ptr<ve_core::Sleeper> sleeper, std::shared_ptr<Gate> gate) {
    return {std::move(sleeper), [gate](ve_brain::Orchestrator& o) {
                // The counter is made when the hook runs on an orchestrator, so each one counts
                // its requests from zero.
                auto calls = std::make_shared<int>(0);
                // The capture copies the present chat function before the assignment replaces it.
                // The lambda is no coroutine itself: it passes inner, gate and calls by value, so
                // the coroutine's frame owns its copies.
                o.chat = [inner = o.chat, gate, calls](const auto& client, const auto& messages, auto tools,
                                                       float temperature, std::uint32_t max_tokens) {
                    return gated_chat(inner, gate, calls, client, messages, tools, temperature, max_tokens);
                };
            }};
}

// Turns that stop at their second model request while the test acts.
class PausedTurn : public BrainFixture {
protected:
    template <class F>
    Outcome send_with_pause(const std::string& folder, F meanwhile) {
        // Stopping at the second request means that the tool calls of the first reply have already
        // run when the test acts, while those of the second have not.
        auto gate = std::make_shared<Gate>();
        gate->at = 2;
        // The assistant that may already be in the slot was prepared without the gate, so it is
        // dropped first. The old setup also ends before the new one takes its place.
        reset();
        setup.reset();
        setup.emplace(gated_setup(sleeper, gate));
        Outcome out;
        // The send does not return until the gate opens, so it needs a thread of its own. Its
        // outcome is read after the join.
        std::thread turn([&] { out = send(folder, "edit"); });
        // The limit covers a turn that fails before its second request, which would otherwise
        // leave the test waiting for good.
        const bool reached =
            gate->reached.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(reached);
        if (reached) meanwhile();
        // Released even when the gate was never reached, because a turn that arrives late would
        // block for ever and the join with it.
        gate->release.set_value();
        turn.join();
        return out;
    }

    // What another operation does meanwhile: adds clip `id` to the live session and saves.
    static void add_clip_elsewhere(const std::string& folder, const std::string& id) {
        // Gives the session the turn itself is using, if the folder has one open. The clip goes on
        // track 1 at 20, clear of "a1" on track 0.
        auto session = ensure_session(folder);
        ASSERT_TRUE(session.has_value());
        auto project = (*session)->project();
        ASSERT_TRUE(project.has_value());
        ve_core::VideoClip c = ve_core::VideoClip::make("m1", 1, 20, 2);
        c.id = id;
        project->sequences[0].push_video_clip(std::move(c));
        ASSERT_TRUE((*session)->save_project(*project).has_value());
    }
};

TEST_F(PausedTurn, EditsMeetOtherSavesOnTheLiveSession) {
    sign_in();
    const std::string folder = project_folder("p", project_with_clip());
    // The move comes with the reply to the held request, so it runs after "u1" was saved. A turn
    // working on a copy of the project taken at its start would lose "u1" when it saved.
    reply(std::nullopt, {{"c1", "list_clips", "{}"}});
    reply(std::nullopt, {{"c2", "move_clip", R"({"clip_id":"a1","new_start_time":30})"}});
    reply("moved");
    Outcome out = send_with_pause(folder, [&] { add_clip_elsewhere(folder, "u1"); });
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_TRUE(reply_of(out).changed);
    const ve_core::Project saved = saved_project(folder);
    ASSERT_NE(clip(saved, "u1"), nullptr);
    ASSERT_NE(clip(saved, "a1"), nullptr);
    EXPECT_DOUBLE_EQ(clip(saved, "a1")->timeline_start, 30);
}

TEST_F(PausedTurn, ASessionDroppedDuringTheTurnIsOpenedAgainAndKeepsEarlierEdits) {
    sign_in();
    const std::string folder = project_folder("p", project_with_clip());
    // The split runs before the pause and the move after it, on either side of the dropped
    // session. The file must show both: "a1" cut to 4 seconds and placed at 50, with two clips in
    // all.
    reply(std::nullopt, {{"c1", "split_clip", R"({"clip_id":"a1","time":4})"}});
    reply(std::nullopt, {{"c2", "move_clip", R"({"clip_id":"a1","new_start_time":50})"}});
    reply("done");
    Outcome out = send_with_pause(folder, [&] {
        drop_sessions(folder);
    });
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_TRUE(reply_of(out).changed);
    const ve_core::Project saved = saved_project(folder);
    EXPECT_EQ(clip_count(saved), 2u);
    ASSERT_NE(clip(saved, "a1"), nullptr);
    EXPECT_DOUBLE_EQ(clip(saved, "a1")->timeline_start, 50);
    EXPECT_DOUBLE_EQ(clip(saved, "a1")->timeline_duration, 4);
    // The turn has put a session for the folder back into the registry, so later operations find
    // one open.
    EXPECT_NE(find_session(folder), nullptr);
}

TEST_F(PausedTurn, ATurnHoldsNoLockWhileItRunsAndAnAccountChangeDropsItsConversation) {
    sign_in();
    const std::string folder = project_folder("p", project_with_clip());
    reply(std::nullopt, {{"c1", "list_clips", "{}"}});
    reply("done");
    // Both start at the value that fails the checks below, so a pause that never happened cannot
    // pass for a good result.
    bool slot_free = false;
    std::future_status export_waited = std::future_status::ready;
    // Declared outside the pause on purpose: the destructor of a future from std::async waits for
    // its task. Inside, it would wait for an export that waits for the turn, which in turn waits
    // for the gate.
    std::future<std::string> exported;
    Outcome out = send_with_pause(folder, [&] {
        // The slot's lock is free while the model answers: an account change goes
        // through at once, and the project opens and saves as usual.
        slot_free = !ai_client_state().is_locked();
        ve_project::notify_account_changed();
        add_clip_elsewhere(folder, "u1");
        // An export waits for the turn, as before, without holding the lock.
        exported = std::async(std::launch::async, [this] { return export_text(); });
        // The timeout is the expected result and shows that the export is still waiting. The full
        // 50 milliseconds are spent on every run.
        export_waited = exported.wait_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(ai_client_state().is_locked());
    });
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_TRUE(slot_free);
    EXPECT_EQ(export_waited, std::future_status::timeout);
    // The turn ran for the old account: its conversation is not kept for the new one.
    EXPECT_EQ(exported.get(), "");
    // Asked again once the turn is over, to show that the old conversation does not come back
    // later. Saved project work is not affected by the account change, as the next check shows.
    EXPECT_EQ(export_text(), "");
    EXPECT_NE(clip(saved_project(folder), "u1"), nullptr);
}

TEST_F(PausedTurn, AFailedSaveIsAnIoErrorWithItsText) {
    sign_in();
    const std::string folder = project_folder("p", project_with_clip());
    const std::string before = file_bytes(fs::path(folder) / "project.vesk");
    reply(std::nullopt, {{"c1", "split_clip", R"({"clip_id":"a1","time":4})"}});
    reply("done");
    // A folder where the working file goes makes the write fail whoever runs the
    // test; the file waits beside it meanwhile.
    const fs::path file = fs::path(folder) / "project.vesk";
    // The original is moved aside and not deleted, so its bytes can be compared at the end.
    const fs::path kept = fs::path(folder) / "kept.vesk";
    Outcome out = send_with_pause(folder, [&] {
        fs::rename(file, kept);
        // Creating "x" also creates a folder at the project file's own path. A file cannot be
        // renamed over a folder, and the system reports that as error 21.
        fs::create_directories(file / "x");
    });
    ASSERT_EQ(out.code, 1);
    const FfiError e = error_of(out);
    EXPECT_EQ(e.kind, FfiError::Kind::Io);
    EXPECT_EQ(e.message, "rename tmp \u2192 final: Is a directory (os error 21)");
    // The folder has to go first, with its content, or the original could not take its old name
    // again.
    fs::remove_all(file);
    fs::rename(kept, file);
    // The split had already run when the file was moved aside, so unchanged bytes show that the
    // turn had not yet written it at its second request.
    EXPECT_EQ(file_bytes(file), before);
}

TEST_F(BrainSend, TheActionLimitAnswersEveryCall) {
    sign_in();
    const std::string folder = project_folder("p", project_with_clip(24, 100));
    // Runs on across the replies, so the 54 calls carry the times 1 to 54 and unique ids. With a
    // clip of 100 seconds, each time falls inside a piece that can still be split.
    int t = 1;
    for (int r = 0; r < 9; ++r) {
        std::vector<Call> calls;
        for (int k = 0; k < 6; ++k, ++t) {
            calls.push_back({"s" + std::to_string(t), "split_clip", R"({"time":)" + std::to_string(t) + "}"});
        }
        reply(std::nullopt, calls);
    }
    Outcome out = send(folder, "split every second");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_EQ(reply_of(out).text,
              "I stopped after 50 editor actions in one request. Ask me to continue if there is more to do.");
    EXPECT_TRUE(reply_of(out).changed);
    // Fifty splits of one clip give 51 pieces.
    EXPECT_EQ(clip_count(saved_project(folder)), 51u);

    auto exported = json::parse_value(export_text());
    ASSERT_TRUE(exported.has_value());
    EXPECT_TRUE(unanswered_calls(*exported).empty());
    std::size_t refused = 0;
    for (const auto& content : tool_contents(export_text())) {
        if (content.find("Not executed: too many editor actions in one request.") != std::string::npos) ++refused;
    }
    // The ninth reply asks for the times 49 to 54: two still run, and four are refused.
    EXPECT_EQ(refused, 4u);  // the 51st call and the three after it in the same reply

    // The nine replies were used and no tenth request was made: the closing text comes from the
    // turn itself and not from the model.
    EXPECT_EQ(server.pending_replies(), 0u);
    reply("next");
    // The next turn sends the earlier messages along, and the chat format expects an answer to
    // each tool call. The count taken here is the index of that request.
    const std::size_t before = server.request_count();
    Outcome next = send(folder, "go on");
    ASSERT_EQ(next.code, 0) << error_of(next).message;
    EXPECT_EQ(reply_of(next).text, "next");
    EXPECT_TRUE(unanswered_calls(request_messages(before)).empty());
}

TEST_F(BrainSend, OneCallPerReplyStopsAtTheRequestLimitWithEveryCallAnswered) {
    sign_in();
    const std::string folder = project_folder("p", project_with_clip(24, 100));
    // More replies than the limit allows are queued, so the turn cannot end for want of one. With
    // one call per reply it is the number of requests that stops it, after 50 splits, hence the
    // different text.
    for (int t = 1; t <= 60; ++t) reply(std::nullopt, {{"s" + std::to_string(t), "split_clip", R"({"time":)" + std::to_string(t) + "}"}});
    Outcome out = send(folder, "split");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_EQ(reply_of(out).text, "Reached maximum tool iterations. Please try a simpler request.");
    EXPECT_EQ(clip_count(saved_project(folder)), 51u);
    auto exported = json::parse_value(export_text());
    ASSERT_TRUE(exported.has_value());
    EXPECT_TRUE(unanswered_calls(*exported).empty());
}

TEST_F(BrainSend, FailuresLoseNothingSaved) {
    sign_in();
    const std::string fresh = project_folder("fresh");
    // Enough busy replies for the first attempt and its repeats. The pauses between attempts go to
    // the recording sleeper, which the check on waits() below reads.
    for (int i = 0; i < 5; ++i) {
        server.script("POST", chat_path, ve_test_http::ScriptedReply::json(503, R"({"error":"busy"})"));
    }
    Outcome busy = send(fresh, "hi");
    ASSERT_EQ(busy.code, 1);
    EXPECT_EQ(error_of(busy).kind, FfiError::Kind::Io);
    EXPECT_TRUE(error_of(busy).message.starts_with("Kimi API error 503 Service Unavailable: ")) << error_of(busy).message;
    // The folder had no project file, and a failed turn must not leave a new one behind.
    EXPECT_FALSE(fs::exists(fs::path(fresh) / "project.vesk"));
    EXPECT_FALSE(sleeper->waits().empty());

    // A reply the reader refuses ends the turn with the reader's failure; the
    // edit made before it is still written, since it already lives in the session.
    const std::string edited = project_folder("edited", project_with_clip());
    reply(std::nullopt, {{"c1", "split_clip", R"({"clip_id":"a1","time":4})"}});
    // The status is 200 but the JSON breaks off, so the failure comes from reading the body and
    // not from the server.
    server.script("POST", chat_path, ve_test_http::ScriptedReply::json(200, R"({"choices":[{"message":)"));
    Outcome unreadable = send(edited, "split");
    ASSERT_EQ(unreadable.code, 1);
    EXPECT_EQ(error_of(unreadable).kind, FfiError::Kind::Io);
    EXPECT_FALSE(error_of(unreadable).message.empty());
    EXPECT_EQ(clip_count(saved_project(edited)), 2u);

    const std::string damaged = project_folder("damaged");
    {
        std::ofstream(fs::path(damaged) / "project.vesk", std::ios::binary) << "not a document";
    }
    const std::string before = file_bytes(fs::path(damaged) / "project.vesk");
    std::string expected;
    {
        // Opening the damaged project directly supplies the text the turn is expected to report,
        // so the test does not spell out the loader's wording.
        auto opened = ensure_session(damaged);
        ASSERT_FALSE(opened.has_value());
        expected = opened.error().message;
    }
    const std::size_t requests = server.request_count();
    Outcome broken = send(damaged, "hi");
    ASSERT_EQ(broken.code, 1);
    EXPECT_EQ(error_of(broken), FfiError::io(expected));
    // The project is opened before the model is asked, so a damaged file costs no request.
    EXPECT_EQ(server.request_count(), requests);
    EXPECT_EQ(file_bytes(fs::path(damaged) / "project.vesk"), before);

    Outcome relative = send("relative/path", "hi");
    ASSERT_EQ(relative.code, 1);
    EXPECT_EQ(error_of(relative), FfiError::io("Project path is not absolute: 'relative/path'"));
}

TEST_F(BrainSend, ExecutionRecordsAreCut) {
    // In place before the turn, because it has to be there when the record is written.
    ve_core::log::Capture capture;
    sign_in();
    ve_core::Project p = project_with_clip();
    for (int i = 0; i < 40; ++i) {
        // The é takes two bytes in UTF-8, so a cut at a fixed byte can fall in the middle of a
        // character. Forty more clips make the list much longer than the limit.
        ve_core::VideoClip c = ve_core::VideoClip::make("média", 1, 20 + i, 1);
        c.id = "clip-" + std::to_string(i);
        p.sequences[0].push_video_clip(std::move(c));
    }
    const std::string folder = project_folder("p", p);
    script_turn({{"c1", "list_clips", "{}"}});
    ASSERT_EQ(send(folder, "list").code, 0);
    // Without this flag the loop would pass when no record matches at all.
    bool found = false;
    for (const auto& r : capture.records()) {
        if (r.target != "ve_brain::orchestrator" || !r.message.starts_with("Received execution result for list_clips"))
            continue;
        found = true;
        const std::string prefix = "Received execution result for list_clips: success=true, result=";
        ASSERT_TRUE(r.message.starts_with(prefix)) << r.message;
        // size() counts bytes, and the prefix is not part of the limit. The lower bound leaves
        // room for a cut that steps back to a whole character, but not for one that drops much
        // more.
        EXPECT_LE(r.message.size() - prefix.size(), 500u);
        EXPECT_GE(r.message.size() - prefix.size(), 490u);
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace ve_ffi::brain_test
