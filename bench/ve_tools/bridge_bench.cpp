// The model tool-call bridge and the dispatcher: name routing, whole calls by
// kind on a project of 2,000 clips, context tools as projects grow, the JSON
// of a clip list, and one undo step.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ve_core/json/value.hpp"
#include "ve_tools/brain_bridge.hpp"
#include "ve_tools/dispatch.hpp"
#include "ve_tools/tool_call.hpp"

namespace {

namespace json = ve_core::json;
using namespace ve_tools;

// Half video, half audio clips on four tracks, one after another.
ve_core::Project project_with(std::size_t clips) {
    // Ids carry the loop index, which lets the benchmarks name clips without a search. Even
    // indexes are video and odd ones audio, so "video-clip-10" and "audio-clip-1" exist while
    // "video-clip-11" does not.
    auto p = ve_core::Project::make("Bench");
    auto& s = p.sequences.front();
    s.video_clips.reserve(clips / 2 + 1);
    s.audio_clips.reserve(clips / 2 + 1);
    for (std::size_t i = 0; i < clips; ++i) {
        // The integer division gives four clips in a row the same start: clips 0 to 3 begin at 0
        // s, clips 4 to 7 at 2 s. With a length of 2 s, each track is filled end to end without
        // overlap.
        const double start = static_cast<double>(i / 4) * 2.0;
        if (i % 2 == 0) {
            // Since i is even here, i % 4 gives tracks 0 and 2; the audio branch gets 1 and 3. The
            // media ids repeat after 50 clips.
            auto c = ve_core::VideoClip::make("media-" + std::to_string(i % 50), i % 4, start, 2.0);
            c.id = "video-clip-" + std::to_string(i);
            c.source_out = 2.0;
            s.push_video_clip(std::move(c));
        } else {
            auto c = ve_core::AudioClip::make("media-" + std::to_string(i % 50), i % 4, start, 2.0);
            c.id = "audio-clip-" + std::to_string(i);
            c.source_out = 2.0;
            s.push_audio_clip(std::move(c));
        }
    }
    return p;
}

// Holds the state that a tool call works on, so it has to outlive the contexts used with it. The
// benchmarks call ctx() inside their timed loops, which makes building the context part of the
// measured cost.
struct Session {
    explicit Session(std::size_t clips) : project(project_with(clips)) {}
    ve_core::Project project;
    PlaybackState playback;
    EditWorkspace workspace;
    EditingContext ctx() { return EditingContext{project, playback, workspace}; }
};

// The order matters: BM_name_route takes the first 22 entries as the fixed replies and the rest as
// the hand-read names. A name added to the first group needs the 22 there raised as well.
const char* const listed_names[] = {
    // fixed replies
    "clean_up", "generate_subtitles", "translate_captions", "outpaint_clip", "generate_video", "generate_image",
    "generate_music", "import_generated_media", "replace_clip_with_media", "analyze_media", "detect_scenes",
    "split_at_shots", "understand_video", "analyze_clip_shots", "search_video_moments", "analyze_clip_objects",
    "add_markers_from_shots", "add_markers_from_objects", "mask_object", "set_text_mask", "add_text_behind_object",
    "apply_masks_to_all_text_clips",
    // read by hand
    "delete_clip", "duplicate_clip", "move_clip", "nudge_clip", "insert_clip", "create_gap", "trim_clip",
    "ripple_trim", "extend_edit", "split_clip", "razor_all", "ripple_delete", "slip_edit", "slide_edit", "roll_edit",
    "copy_clips", "cut_clips", "paste_clips", "group_clips", "ungroup_clips", "link_clips", "get_clip_info",
    "list_clips", "get_timeline_info", "set_speed", "reverse_clip", "add_track", "remove_track", "rename_track",
    "set_track_state", "reorder_tracks", "seek", "set_position", "set_scale", "set_rotation", "set_opacity",
    "crop_clip", "add_transition", "remove_transition", "set_transition_duration", "add_text", "edit_text",
    "delete_text", "style_text", "set_volume", "set_pan", "set_clip_mute", "audio_fade_in", "audio_fade_out",
    "audio_crossfade", "normalize_audio", "detach_audio", "add_marker", "delete_marker", "rename_marker",
    "add_keyframe", "set_keyframe_value", "delete_keyframe", "add_effect", "remove_effect", "set_effect_param"};

// Names for the route that handles whatever the other list lacks. Very short and very long texts
// are mixed in, so that comparisons of different lengths are covered.
const char* const unknown_names[] = {
    "play", "pause", "undo", "redo", "get_history", "step_frame", "go_to_marker", "list_markers", "export_video",
    "add_clip", "select_clips", "set_caption_style", "seek_relative", "go_to_end", "toggle_playback",
    "apply_keep_spans", "insert_gap", "zzz", "a", "add_clip_with_a_rather_long_name_to_compare"};

// Arg 0: fixed replies, 1: read by hand, 2: every other name.
void BM_name_route(benchmark::State& state) {
    std::vector<std::string_view> names;
    const auto group = state.range(0);
    for (std::size_t i = 0; i < std::size(listed_names); ++i) {
        // For group 0 the test keeps i < 22, for group 1 it keeps i >= 22, and for group 2 it
        // keeps nothing, because that group is filled from unknown_names below.
        if ((group == 0) == (i < 22) && group != 2) names.push_back(listed_names[i]);
    }
    if (group == 2) names.assign(std::begin(unknown_names), std::end(unknown_names));
    for (auto _ : state) {
        // DoNotOptimize makes the compiler treat each route as used, so the lookups can't be
        // dropped from the loop.
        for (auto n : names) benchmark::DoNotOptimize(tool_name_route(n));
    }
    state.SetLabel(group == 0 ? "fixed reply" : group == 1 ? "hand-read" : "generic");
    // The value is per pass, and the library multiplies it by the iterations before dividing by
    // time and inverting. With 22 names and a pass of 440 ns it reports 20n for a name.
    state.counters["s_per_name"] = benchmark::Counter(
        static_cast<double>(names.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_name_route)->Arg(0)->Arg(1)->Arg(2);

// One row is one benchmark case: label goes to the report, name and args go to the bridge, and
// args must be valid JSON because the parse result is dereferenced unchecked.
struct MixedCall {
    const char* label;
    const char* name;
    const char* args;
};

// Rows are picked by position. BM_execute_by_kind runs indexes 0 to 4, and BM_reader_then_dispatch
// takes its arguments from row 1, so a new row belongs at the end, with the DenseRange below
// widened.
const MixedCall mixed[] = {
    {"get_timeline_info", "get_timeline_info", "{}"},
    {"select_clips (generic)", "select_clips", R"({"clip_ids":["video-clip-10","video-clip-12"]})"},
    {"fixed reply", "generate_video", R"({"prompt":"waves at dusk"})"},
    {"missing argument", "set_volume", R"({"clip_id":"audio-clip-1"})"},
    {"set_caption_style", "set_caption_style", R"({"style":"bold"})"},
};

// 20,000 calls of one kind (five kinds make the 100,000 mixed calls).
void BM_execute_by_kind(benchmark::State& state) {
    const auto& call = mixed[state.range(0)];
    Session session(2000);
    // Parsed once, ahead of the loop, so the cost of reading JSON text is not part of a call.
    const json::Value args = *json::parse_value(call.args);
    constexpr int calls = 20000;
    for (auto _ : state) {
        for (int i = 0; i < calls; ++i) {
            auto ctx = session.ctx();
            benchmark::DoNotOptimize(execute_tool_call(call.name, args, ctx));
        }
    }
    state.SetLabel(call.label);
    state.counters["s_per_call"] = benchmark::Counter(
        calls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// DenseRange includes both ends, giving one run for each of the five rows.
BENCHMARK(BM_execute_by_kind)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The reference for the generic path: the strict reader on the same call
// object, then the dispatch.
void BM_reader_then_dispatch(benchmark::State& state) {
    Session session(2000);
    const json::Value params = *json::parse_value(mixed[1].args);
    constexpr int calls = 20000;
    for (auto _ : state) {
        for (int i = 0; i < calls; ++i) {
            // The reader consumes the object by move, so a new one is built for each call. That
            // work, including the copy of params, counts towards the reported time.
            json::Object call;
            // The reader is given the tool's name in this spelling, while the bridge gets
            // "select_clips" for the same arguments.
            call.emplace("name", json::Value("SelectClips"));
            call.emplace("params", params);
            auto tool = deserialize_tool_from_json_value(std::move(call));
            auto ctx = session.ctx();
            benchmark::DoNotOptimize(dispatch_tool(ctx, std::move(*tool)));
        }
    }
    state.SetLabel("select_clips: reader + dispatch");
    state.counters["s_per_call"] = benchmark::Counter(
        calls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_reader_then_dispatch)->Unit(benchmark::kMillisecond);

void BM_dispatch_select_clips(benchmark::State& state) {
    Session session(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto ctx = session.ctx();
        // The same two ids are used at each size. They exist even in the smallest project and sit
        // near the front of its video list, so only the number of clips around them changes.
        benchmark::DoNotOptimize(dispatch_tool(ctx, SelectClipsParams{{"video-clip-10", "video-clip-12"}}));
    }
}
BENCHMARK(BM_dispatch_select_clips)->Arg(2000)->Arg(20000)->Arg(200000);

void BM_dispatch_timeline_info(benchmark::State& state) {
    Session session(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto ctx = session.ctx();
        benchmark::DoNotOptimize(dispatch_tool(ctx, GetTimelineInfo{}));
    }
}
BENCHMARK(BM_dispatch_timeline_info)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_write_clip_list(benchmark::State& state) {
    const auto project = project_with(static_cast<std::size_t>(state.range(0)));
    output::ClipList list;
    for (const auto& c : project.sequences[0].video_clips) list.clips.push_back(clip_summary(c));
    for (const auto& c : project.sequences[0].audio_clips) list.clips.push_back(clip_summary(c));
    // The list is filled and moved into a ToolOutput before the loop, which leaves the JSON
    // writing alone on the clock.
    const ToolOutput out = std::move(list);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = write_tool_output_json(out);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // Each pass writes the same output, so the last text's size times the iterations is the total
    // that the throughput is computed from.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_write_clip_list)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// One undo step restores a 2,000-clip snapshot (one sequence copy); the redo
// that follows puts the cursor back for the next round.
void BM_undo_one_step(benchmark::State& state) {
    Session session(2000);
    const auto snapshot = session.project.sequences[0];
    // Two entries with the same snapshot, and a cursor of 2, one past the last index. An undo
    // therefore has an earlier state to go back to, and restoring it leaves the clips as they
    // were.
    session.workspace.history.entries = {HistoryEntry{"e0", snapshot}, HistoryEntry{"e1", snapshot}};
    session.workspace.history.cursor = 2;
    for (auto _ : state) {
        auto ctx = session.ctx();
        benchmark::DoNotOptimize(dispatch_tool(ctx, UndoParams{1}));
        state.PauseTiming();
        // The cursor is set back by plain assignment with no tool call, so each round undoes from
        // the same position.
        session.workspace.history.cursor = 2;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_undo_one_step)->Unit(benchmark::kMicrosecond);

}  // namespace
