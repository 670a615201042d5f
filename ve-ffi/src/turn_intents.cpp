/*
 * Turns playback, history and job requests from a model's tool calls into a TurnIntents record
 * instead of carrying them out. initial_intents seeds the record from the current playhead and
 * play state, then apply_intent_action folds one call after another into it, so each call sees the
 * position and play state its predecessors left. The project is only read, for its frame rate and
 * its end. Unusable arguments fall back to defaults or leave the playhead alone rather than fail
 * the call.
 */
#include "ve_ffi/turn_intents.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ve_ffi {
namespace {

namespace json = ve_core::json;

// Removes one level of wrapping at most. The result refers into the caller's value, so it must not
// outlive it.
const json::Value& unwrapped(const json::Value& arguments) {
    if (const json::Value* inner = arguments.find("arguments")) return *inner;
    return arguments;
}

std::optional<double> finite_number(const json::Value& arguments, std::string_view key) {
    const json::Value* v = arguments.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    const double d = v->as_number().to_f64();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// A whole count of at least 1 from `key`, at most `limit`; 1 when absent or unusable.
std::uint32_t step_count(const json::Value& arguments, std::string_view key, std::uint32_t limit) {
    const auto n = finite_number(arguments, key);
    if (!n || *n < 1) return 1;
    // The limit is applied while the value is still a double, because converting one too large for
    // 32 bits is undefined. A count of 2.9 gives 2.
    return static_cast<std::uint32_t>(std::min(std::floor(*n), static_cast<double>(limit)));
}

// Caps the sum over repeated calls, where step_count caps only a single one.
std::uint32_t add_steps(std::uint32_t total, std::uint32_t steps) {
    return std::min(total + steps, max_history_steps);
}

// A zero, negative or NaN rate is passed over, since step_frame divides by the result.
double frame_rate_of(const ve_core::Project& project) {
    if (project.active_sequence_index < project.sequences.size()) {
        const double fps = project.sequences[project.active_sequence_index].frame_rate;
        if (std::isfinite(fps) && fps > 0) return fps;
    }
    return fallback_frame_rate;
}

ExecutionResult succeeded(std::string_view name) {
    ExecutionResult r;
    r.action = std::string(name);
    r.success = true;
    return r;
}

// A job the application runs: the model is told so through a failed result.
ExecutionResult started_job(std::string_view name, std::string_view note) {
    ExecutionResult r;
    r.action = std::string(name);
    r.error = std::string(note);
    return r;
}

// A position that overflowed (a huge delta or step) leaves the playhead where it was.
void move_playhead(TurnIntents& intents, double to) {
    if (!std::isfinite(to)) return;
    intents.playhead = std::max(to, 0.0);
    intents.playback_changed = true;
}

}  // namespace

TurnIntents initial_intents(double playhead, bool playing) {
    TurnIntents intents;
    // Finiteness is tested first because std::max would hand a NaN playhead straight back.
    intents.playhead = std::isfinite(playhead) ? std::max(playhead, 0.0) : 0.0;
    intents.playing = playing;
    return intents;
}

std::optional<ExecutionResult> apply_intent_action(std::string_view name, const json::Value& arguments,
                                                   TurnIntents& intents, const ve_core::Project& project) {
    const json::Value& args = unwrapped(arguments);
    if (name == "play" || name == "pause" || name == "toggle_playback") {
        // A toggle inverts the state left by earlier calls, so two in a row restore it, though
        // playback_changed stays set.
        intents.playing = name == "play" || (name == "toggle_playback" && !intents.playing);
        intents.playback_changed = true;
    } else if (name == "seek") {
        auto to = finite_number(args, "time");
        if (!to) to = finite_number(args, "position");
        if (to) move_playhead(intents, *to);
    } else if (name == "seek_relative") {
        // Deltas add up: from 10, two calls of 5 reach 20, while a delta of -30 from 10 stops at
        // 0.
        if (auto delta = finite_number(args, "delta")) move_playhead(intents, intents.playhead + *delta);
    } else if (name == "step_frame") {
        bool forward = true;
        if (const json::Value* direction = args.find("direction")) {
            // When direction is present the forward flag is ignored, and anything but the string
            // "backward" steps forward.
            forward = !(direction->is_string() && direction->as_string() == "backward");
        } else if (const json::Value* flag = args.find("forward"); flag != nullptr && flag->is_bool()) {
            forward = flag->as_bool();
        }
        // Three frames at 30 frames per second move the playhead by 0.1 seconds.
        const double by = step_count(args, "count", max_frame_steps) / frame_rate_of(project);
        move_playhead(intents, forward ? intents.playhead + by : intents.playhead - by);
    } else if (name == "go_to_start") {
        move_playhead(intents, 0);
    } else if (name == "go_to_end") {
        move_playhead(intents, project_end_time(project));
    } else if (name == "undo") {
        intents.undo = add_steps(intents.undo, step_count(args, "steps", max_history_steps));
    } else if (name == "redo") {
        intents.redo = add_steps(intents.redo, step_count(args, "steps", max_history_steps));
    } else if (name == "generate_subtitles") {
        intents.subtitles = true;
        return started_job(name, subtitles_note);
    } else if (name == "extract_highlights") {
        intents.extract_highlights = true;
        return started_job(name, highlights_note);
    } else if (name == "analyze_video") {
        const json::Value* question = args.find("question");
        intents.analyze_video = question != nullptr && question->is_string() ? question->as_string().str() : std::string();
        return started_job(name, analysis_note);
    } else {
        // No result tells the caller that the name is not handled here; the intents are unchanged.
        return std::nullopt;
    }
    return succeeded(name);
}

// Looks at every sequence, not just the active one. A clip starting at 4 and lasting 2.5 gives
// 6.5; without clips the end is 0.
double project_end_time(const ve_core::Project& project) {
    double end = 0;
    const auto take = [&end](double start, double duration) {
        if (std::isfinite(start) && std::isfinite(duration)) end = std::max(end, start + duration);
    };
    for (const auto& sequence : project.sequences) {
        for (const auto& clip : sequence.video_clips) take(clip.timeline_start, clip.timeline_duration);
        for (const auto& clip : sequence.audio_clips) take(clip.timeline_start, clip.timeline_duration);
    }
    return end;
}

bool is_read_only_tool(std::string_view name) {
    // The array size must match the list: a spare slot would be an empty name, and an empty query
    // would then match.
    static constexpr std::array<std::string_view, 9> names{
        "get_timeline_info", "list_clips", "get_clip_info", "list_media",  "list_markers",
        "list_keyframes",    "list_effects", "get_history", "go_to_marker"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace ve_ffi
