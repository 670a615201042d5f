#pragma once
// A signed-in user, the AI proxy and the account service on one loopback server,
// project folders of the test's own, and the assistant operations called through
// their C entry points. The assistant slot and the session registry are
// process-wide: the fixture empties the slot and drops its folders' sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../account_test_support.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/project.hpp"
#include "ve_core/sleeper.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_ffi/testing/assistant_setup.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_test_http/fake_server.hpp"

namespace ve_ffi::brain_test {

inline constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";

struct Call {
    std::string id;
    std::string name;
    std::string arguments;  // the model's text
};

// One chat reply: tool calls when there are any, else the final text.
std::string chat_reply(std::optional<std::string> content, const std::vector<Call>& calls = {});

// The ids of tool calls in a chat request's messages that no tool message answers
// exactly once.
std::vector<std::string> unanswered_calls(const ve_core::json::Value& messages);

// A project whose active sequence runs at `fps` and holds video clip "a1" on
// track 0 from 0 to `length` (media "m1").
ve_core::Project project_with_clip(double fps = 24, double length = 10);

class BrainFixture : public ::testing::Test {
protected:
    BrainFixture();
    ~BrainFixture() override;

    void sign_in(std::string access = "T");
    // A new folder under the test's temporary folder; with a project, its
    // project.vesk holds it.
    std::string project_folder(const std::string& name, const std::optional<ve_core::Project>& project = std::nullopt);
    // The project as a fresh load of the folder's file gives it.
    ve_core::Project saved_project(const std::string& folder);

    void reply(std::optional<std::string> content, const std::vector<Call>& calls = {});
    // One reply asking for `calls`, then the final text "ok".
    void script_turn(const std::vector<Call>& calls);

    test::Outcome send(const std::string& folder, const std::string& message, double playhead = 0,
                       bool playing = false);
    static FfiBrainReply reply_of(const test::Outcome& out);
    std::string export_text();
    test::Outcome import_text(const std::string& text);
    void reset();

    // The "messages" of the n-th chat request.
    ve_core::json::Value request_messages(std::size_t n) const;

    test::AccountSandbox sandbox;
    ve_test_http::FakeServer server;
    ve_project::testing::ScopedEnv account{"KESTROVA_ACCOUNT_URL", server.base_url()};
    ve_project::testing::ScopedEnv proxy{"KESTROVA_AI_PROXY_URL", server.base_url()};
    ve_core::ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    ve_core::ScopedWallClock use_clock{clock};
    std::shared_ptr<ve_core::RecordingSleeper> sleeper = std::make_shared<ve_core::RecordingSleeper>();
    std::optional<testing::ScopedAssistantSetup> setup;
    ve_test::TempDir tmp;

private:
    std::vector<std::string> folders_;
};

}  // namespace ve_ffi::brain_test
