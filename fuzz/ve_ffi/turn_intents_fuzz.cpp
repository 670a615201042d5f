// Arbitrary tool arguments as the model may send them to the actions a turn
// answers itself: the playhead stays finite and never below 0, step counts stay
// within their limits, and the result text is always one JSON object.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ve_core/json/value.hpp"
#include "ve_ffi/turn_intents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (64u << 10)) return 0;
    // The first byte picks the playhead's start and the sequence's frame rate.
    const double starts[] = {0.0, 1.0, -3.0, 1e308, NAN, INFINITY};
    const double rates[] = {25.0, 0.0, -1.0, NAN, 1e-300, 1e300};
    auto args = ve_core::json::parse_value(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!args) return 0;
    ve_core::Project project = ve_core::Project::make("f");
    project.sequences[0].frame_rate = rates[data[0] % 6];
    ve_ffi::TurnIntents intents = ve_ffi::initial_intents(starts[(data[0] / 6) % 6], false);
    for (std::string_view name : {"play", "pause", "toggle_playback", "seek", "seek_relative", "step_frame",
                                  "go_to_start", "go_to_end", "undo", "redo", "generate_subtitles",
                                  "extract_highlights", "analyze_video", "split_clip"}) {
        auto answered = ve_ffi::apply_intent_action(name, *args, intents, project);
        if (name == "split_clip" && answered) std::abort();
        if (answered && !ve_core::json::parse_value(ve_ffi::result_text(*answered))) std::abort();
        if (!std::isfinite(intents.playhead) || intents.playhead < 0) std::abort();
        if (intents.undo > ve_ffi::max_history_steps || intents.redo > ve_ffi::max_history_steps) std::abort();
    }
    return 0;
}
