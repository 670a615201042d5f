// One assistant turn through the exported entry with the chat request answered
// at once in process: the editor actions run on the live session (read, tool,
// in-memory apply) and the file is written once at the end. Beside it, the
// parts of one action and the final save alone, and saving and restoring a
// 400 KB conversation. The model and the network are not in these figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "signed_in_user.hpp"
#include "ve_core/log.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/session_registry.hpp"
#include "ve_ffi/testing/assistant_setup.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_tools/brain_bridge.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = ve_core::json;

constexpr int actions_per_turn = 20;

ByteBuffer arg(std::string_view text) {
    CallStatus unused{};
    return ve_ffi_bytebuffer_from_bytes(
        ByteSpan{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &unused);
}

void release(ByteBuffer out, CallStatus& status) {
    ve_ffi_bytebuffer_free(out, &status);
    if (status.error_buf.data != nullptr) ve_ffi_bytebuffer_free(status.error_buf, &status);
}

ve_core::Project project_of(std::int64_t clips) {
    ve_core::Project p = ve_core::Project::make("bench");
    for (std::int64_t i = 0; i < clips; ++i) {
        ve_core::VideoClip c = ve_core::VideoClip::make("m", 0, static_cast<double>(i), 1);
        c.id = "c" + std::to_string(i);
        p.sequences[0].push_video_clip(std::move(c));
    }
    return p;
}

// A project folder whose working file holds `clips` one-second clips in a row.
fs::path project_folder(const fs::path& home, std::int64_t clips) {
    const fs::path folder = home / ("project-" + std::to_string(clips));
    fs::create_directories(folder);
    auto opened = ve_project::load_project_vesk(folder);
    if (opened) (void)opened->session->save_project(project_of(clips));
    return folder;
}

std::atomic<std::uint64_t> next_start{0};

// The model asks for `moves` clip moves (or, with `play_only`, as many "play"
// calls, which touch no project), one per reply, then answers.
ve_brain::ChatFunction moving_model(std::int64_t clips, int moves, bool play_only) {
    return [clips, moves, play_only](const ve_brain::providers::ChatServiceConfig&, const std::vector<ve_brain::ChatMessage>& messages,
                          std::optional<std::span<const json::Value>>, float,
                          std::uint32_t) -> asio::awaitable<ve_core::expected<ve_brain::ChatCompletion, std::string>> {
        int answered = 0;
        for (auto it = messages.rbegin(); it != messages.rend() && it->role != "user"; ++it) {
            if (it->role == "tool") ++answered;
        }
        ve_brain::ChatCompletion reply;
        if (answered >= moves) {
            reply.content = "done";
            reply.finish_reason = "stop";
            co_return reply;
        }
        const std::uint64_t n = next_start.fetch_add(1);
        ve_brain::ToolCallEntry call;
        call.id = "m" + std::to_string(n);
        call.type = "function";
        call.function.name = play_only ? "play" : "move_clip";
        call.function.arguments = play_only ? std::string("{}") : R"({"clip_id":"c)" + std::to_string(static_cast<std::int64_t>(n) % clips) +
                                  R"(","new_start_time":)" + std::to_string(100000 + 2 * n) + "}";
        reply.tool_calls.push_back(std::move(call));
        reply.finish_reason = "tool_calls";
        co_return reply;
    };
}

void drop(const fs::path& folder) {
    ve_ffi::drop_sessions(folder.string());
}

// Arguments: clips, actions, and 1 when the actions are "play" calls (the turn
// loop's own cost per action, without the project).
void BM_BrainTurn(benchmark::State& state) {
    ve_core::log::set_levels("off");
    const std::int64_t clips = state.range(0);
    const int moves = static_cast<int>(state.range(1));
    const bool play_only = state.range(2) != 0;
    kestrova_bench::SignedInUser user;
    ::setenv("KESTROVA_AI_PROXY_URL", "http://127.0.0.1:1", 1);
    ve_ffi::testing::ScopedAssistantSetup setup(
        {nullptr, [clips, moves, play_only](ve_brain::Orchestrator& o) { o.chat = moving_model(clips, moves, play_only); }});
    const fs::path folder = project_folder(user.home.home(), clips);
    CallStatus status{};
    ve_ffi_fn_brain_reset(&status);
    for (auto _ : state) {
        // A new chat each time, so the conversation does not grow across iterations.
        ve_ffi_fn_brain_reset(&status);
        ByteBuffer out = ve_ffi_fn_brain_send(arg(folder.string()), arg("move them"), 0, 0, &status);
        if (status.code != 0) state.SkipWithError("the turn failed");
        release(out, status);
    }
    ve_ffi_fn_brain_reset(&status);
    drop(folder);
    ::unsetenv("KESTROVA_AI_PROXY_URL");
    ve_core::log::set_levels("");
}
BENCHMARK(BM_BrainTurn)
    ->Args({200, 0, 0})
    ->Args({200, actions_per_turn, 0})
    ->Args({200, actions_per_turn, 1})
    ->Args({2000, 0, 0})
    ->Args({2000, actions_per_turn, 0})
    ->Args({2000, actions_per_turn, 1})
    ->ArgNames({"clips", "actions", "plays"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parts of one action, on a session like the turn's.
struct LiveSession {
    kestrova_bench::SignedInUser user;
    std::shared_ptr<ve_project::ProjectSession> session;
    explicit LiveSession(std::int64_t clips) {
        auto opened = ve_project::load_project_vesk(project_folder(user.home.home(), clips));
        if (opened) session = opened->session;
    }
};

void BM_SessionProjectRead(benchmark::State& state) {
    LiveSession live(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(live.session->project());
}
BENCHMARK(BM_SessionProjectRead)->Arg(200)->Arg(2000)->ArgName("clips")->Unit(benchmark::kMillisecond);

void BM_MoveClipToolAlone(benchmark::State& state) {
    const ve_core::Project base = project_of(state.range(0));
    ve_tools::PlaybackState playback;
    ve_tools::EditWorkspace workspace;
    std::uint64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ve_core::Project project = base;
        workspace = {};
        const json::Value args = json::Object{{"clip_id", "c" + std::to_string(n % base.sequences[0].video_clips.size())},
                                              {"new_start_time", 100000.0 + static_cast<double>(2 * n)}};
        ++n;
        state.ResumeTiming();
        ve_tools::EditingContext context{project, playback, workspace};
        benchmark::DoNotOptimize(ve_tools::execute_tool_call("move_clip", args, context));
    }
}
BENCHMARK(BM_MoveClipToolAlone)->Arg(200)->Arg(2000)->ArgName("clips")->Unit(benchmark::kMillisecond);

void BM_ApplyOneMove(benchmark::State& state) {
    LiveSession live(state.range(0));
    auto project = live.session->project();
    if (!project) {
        state.SkipWithError("unreadable");
        return;
    }
    auto& clip = project->sequences[0].video_clips[0];
    for (auto _ : state) {
        clip.timeline_start += 2000000;
        if (!live.session->apply_project(*project)) state.SkipWithError("apply failed");
    }
}
BENCHMARK(BM_ApplyOneMove)->Arg(200)->Arg(2000)->ArgName("clips")->Unit(benchmark::kMillisecond);

// What the turn does at its end: the session's project read once more and
// written through save (nothing left to diff), one file replaced.
void BM_FinalSave(benchmark::State& state) {
    LiveSession live(state.range(0));
    for (auto _ : state) {
        auto project = live.session->project();
        if (!project || !live.session->save_project(*project)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_FinalSave)->Arg(200)->Arg(2000)->ArgName("clips")->Unit(benchmark::kMillisecond)->UseRealTime();

// A conversation of about 400 KB: turns with a user message, an assistant
// message asking for a tool and the tool's answer.
std::string conversation_400kb() {
    std::string out = "[";
    const std::string filler(300, 'x');
    for (int i = 0; out.size() < 400 * 1024; ++i) {
        const std::string id = "call" + std::to_string(i);
        if (i > 0) out += ',';
        out += R"({"role":"user","content":"please move clip )" + std::to_string(i) + " " + filler + R"("},)";
        out += R"({"role":"assistant","content":"Moving it.","tool_calls":[{"id":")" + id +
               R"(","type":"function","function":{"name":"move_clip","arguments":"{\"clip_id\":\"c1\",\"new_start_time\":4}"}}]},)";
        out += R"x({"role":"tool","content":"{\"action\":\"move_clip\",\"error\":null,\"result\":{\"type\":\"Ok\"},\"success\":true}",)x";
        out += R"("tool_call_id":")" + id + R"("})";
    }
    out += "]";
    return out;
}

void BM_ConversationExport400KB(benchmark::State& state) {
    kestrova_bench::SignedInUser user;
    ::setenv("KESTROVA_AI_PROXY_URL", "http://127.0.0.1:1", 1);
    const std::string text = conversation_400kb();
    CallStatus status{};
    ve_ffi_fn_brain_import_conversation(arg(text), &status);
    if (status.code != 0) state.SkipWithError("import failed");
    for (auto _ : state) {
        ByteBuffer out = ve_ffi_fn_brain_export_conversation(&status);
        if (static_cast<std::size_t>(out.len) != text.size()) state.SkipWithError("export differs");
        release(out, status);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    ve_ffi_fn_brain_reset(&status);
    ::unsetenv("KESTROVA_AI_PROXY_URL");
}
BENCHMARK(BM_ConversationExport400KB)->Unit(benchmark::kMillisecond);

void BM_ConversationImport400KB(benchmark::State& state) {
    kestrova_bench::SignedInUser user;
    ::setenv("KESTROVA_AI_PROXY_URL", "http://127.0.0.1:1", 1);
    const std::string text = conversation_400kb();
    CallStatus status{};
    for (auto _ : state) {
        ve_ffi_fn_brain_import_conversation(arg(text), &status);
        if (status.code != 0) state.SkipWithError("import failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    ve_ffi_fn_brain_reset(&status);
    ::unsetenv("KESTROVA_AI_PROXY_URL");
}
BENCHMARK(BM_ConversationImport400KB)->Unit(benchmark::kMillisecond);

}  // namespace
