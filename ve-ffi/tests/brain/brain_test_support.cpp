/*
 * Builds the surroundings of the assistant tests: scripted model replies on a loopback server, a
 * signed-in user, project folders, and calls through the C entry points. A test usually signs in,
 * makes a folder, queues replies and then sends a message, and afterwards reads the outcome, the
 * exported conversation or the saved file. Queued replies are used up by the model requests of a
 * turn, so their number has to match what the turn will ask for. The assistant and the open
 * sessions outlive a single test, so the fixture clears them at both ends of its life.
 */
#include "brain_test_support.hpp"

#include <fstream>
#include <map>

#include "ve_core/json/writer.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"

namespace ve_ffi::brain_test {

namespace json = ve_core::json;
using test::arg;
using test::call_returning;
using test::call_void;

std::string chat_reply(std::optional<std::string> content, const std::vector<Call>& calls) {
    json::Object msg{{"role", "assistant"}};
    // Without content the key is left out altogether, which is the form used for a reply that
    // consists of tool calls.
    if (content) msg["content"] = *content;
    if (!calls.empty()) {
        json::Array list;
        for (const auto& c : calls) {
            // The arguments go in as a string holding JSON, not as a nested object, so a test can
            // also send text that is not valid JSON.
            list.push_back(json::Object{{"id", c.id},
                                        {"type", "function"},
                                        {"function", json::Object{{"name", c.name}, {"arguments", c.arguments}}}});
        }
        msg["tool_calls"] = std::move(list);
    }
    json::Object choice{{"index", 0},
                        {"message", std::move(msg)},
                        {"finish_reason", calls.empty() ? "stop" : "tool_calls"}};
    return json::write_compact(json::Object{{"choices", json::Array{std::move(choice)}}});
}

std::vector<std::string> unanswered_calls(const json::Value& messages) {
    // Answers are counted by id over the whole list before any call is judged, so their order does
    // not matter. An id with no answer counts 0 and one answered twice counts 2; both are
    // reported. Calls are expected to carry a string id.
    std::map<std::string, int> answers;
    std::vector<std::string> asked;
    for (const auto& m : messages.as_array()) {
        if (const json::Value* calls = m.find("tool_calls"); calls != nullptr && calls->is_array()) {
            for (const auto& c : calls->as_array()) asked.push_back(c.find("id")->as_string().str());
        }
        if (const json::Value* id = m.find("tool_call_id"); id != nullptr && id->is_string()) ++answers[id->as_string().str()];
    }
    std::vector<std::string> out;
    for (const auto& id : asked) {
        if (answers[id] != 1) out.push_back(id);
    }
    return out;
}

ve_core::Project project_with_clip(double fps, double length) {
    ve_core::Project p = ve_core::Project::make("p");
    p.sequences[0].frame_rate = fps;
    ve_core::VideoClip clip = ve_core::VideoClip::make("m1", 0, 0, length);
    // A fixed id lets scripted tool calls name the clip, as in {"clip_id":"a1"}.
    clip.id = "a1";
    p.sequences[0].push_video_clip(std::move(clip));
    return p;
}

BrainFixture::BrainFixture() {
    // The setup carries the recording sleeper and an empty hook. The reset that follows discards
    // any assistant and conversation an earlier test left in the process-wide slot.
    setup.emplace(testing::AssistantSetup{sleeper, {}});
    reset();
}

BrainFixture::~BrainFixture() {
    // This body runs before the members are destroyed, so the server, the settings and the
    // temporary folder still exist while the slot is emptied and the sessions are dropped.
    reset();
    for (const auto& f : folders_) drop_sessions(f);
}

void BrainFixture::sign_in(std::string access) {
    ve_project::UserSettings s;
    // The time stored with the tokens lies 3600 seconds after the moment the fixture's manual
    // clock starts at. Move the two together.
    ve_project::AuthState auth{std::move(access), "refresh",
                               {"u1", "ana@example.com", "Ana", std::nullopt, "pro"}, 1'800'000'000 + 3600};
    // A failed ASSERT leaves sign_in() and not the calling test, which would then go on signed
    // out. The tokens are stored before the settings are written because both calls work on the
    // same s.
    ASSERT_TRUE(ve_project::store_auth_tokens(s, auth).has_value());
    ASSERT_TRUE(ve_project::save_settings(s).has_value());
}

std::string BrainFixture::project_folder(const std::string& name, const std::optional<ve_core::Project>& project) {
    const std::filesystem::path folder = tmp.path() / name;
    std::filesystem::create_directories(folder);
    // Remembered so that the destructor can drop any session the operations opened on this folder.
    folders_.push_back(folder.string());
    if (project) {
        auto opened = ve_project::load_project_vesk(folder);
        EXPECT_TRUE(opened.has_value());
        if (opened) {
            EXPECT_TRUE(opened->session->save_project(*project).has_value());
        }
    }
    return folder.string();
}

ve_core::Project BrainFixture::saved_project(const std::string& folder) {
    // Loads from the folder instead of asking the session registry, so a test sees what was
    // written and not what a live session holds. A failed load is recorded and gives an empty
    // project.
    auto opened = ve_project::load_project_vesk(folder);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened ? opened->project : ve_core::Project{};
}

void BrainFixture::reply(std::optional<std::string> content, const std::vector<Call>& calls) {
    server.script("POST", chat_path, ve_test_http::ScriptedReply::json(200, chat_reply(std::move(content), calls)));
}

void BrainFixture::script_turn(const std::vector<Call>& calls) {
    // A turn makes one request that receives the calls and a second, carrying their results, that
    // receives the final text. A script with one reply too few would leave the second request
    // unanswered.
    reply(std::nullopt, calls);
    reply("ok");
}

test::Outcome BrainFixture::send(const std::string& folder, const std::string& message, double playhead,
                                 bool playing) {
    return call_returning(&ve_ffi_fn_brain_send, arg(folder), arg(message), playhead,
                          static_cast<std::int8_t>(playing ? 1 : 0));
}

FfiBrainReply BrainFixture::reply_of(const test::Outcome& out) { return test::result_of<FfiBrainReply>(out); }

std::string BrainFixture::export_text() {
    test::Outcome out = call_returning(&ve_ffi_fn_brain_export_conversation);
    EXPECT_EQ(out.code, 0);
    // The result bytes are the text itself, with no length in front, so they are copied as they
    // are.
    return std::string(out.result.begin(), out.result.end());
}

test::Outcome BrainFixture::import_text(const std::string& text) {
    return call_void(&ve_ffi_fn_brain_import_conversation, arg(text));
}

void BrainFixture::reset() { EXPECT_EQ(call_void(&ve_ffi_fn_brain_reset).code, 0); }

json::Value BrainFixture::request_messages(std::size_t n) const {
    const auto requests = server.requests();
    // The index counts from 0 over everything the server has received. A test takes
    // request_count() before a send to find that send's first request.
    if (n >= requests.size()) return json::Array{};
    auto body = json::parse_value(requests[n].body);
    if (!body || body->find("messages") == nullptr) return json::Array{};
    return *body->find("messages");
}

}  // namespace ve_ffi::brain_test
