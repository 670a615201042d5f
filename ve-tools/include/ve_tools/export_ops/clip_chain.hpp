#pragma once
// One video clip as a segment of the export's filter graph: cut to its
// source range, re-timed, cropped, colour-corrected, passed through its
// effects, scaled, rotated, faded by its opacity and placed on the frame.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/keyframe.hpp"
#include "ve_core/video_clip.hpp"

namespace ve_tools::export_ops {

// The frame a segment is placed on.
struct OutputFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
};

// Ramps of a clip's picture over what lies beneath it: seconds from its
// start and to its end (0 for none).
struct ClipFades {
    double in = 0;
    double out = 0;
};

// The segment of input `input` for `clip`, ending in "[label]". The clip's
// numbers must be finite and its speed not 0 (the export checks them). A
// still (`is_still`) shows its one frame for `duration`, whatever its
// source range and speed.
std::string build_clip_video_chain(std::uint64_t input, const ve_core::VideoClip& clip, const OutputFrame& frame,
                                   double duration, std::string_view label, const ClipFades& fades = {});

// An expression of `time_variable` that steps through `keyframes` (stored
// order, times counted from `start`): the static value when there are none.
std::string keyframe_expression(const std::vector<ve_core::Keyframe>& keyframes, double start, double static_value,
                                std::string_view time_variable = "t");

// The filter an effect adds, or empty for none (audio effects, disabled
// ones, and custom or LUT effects that are not safe to render).
std::string video_effect_filter(const ve_core::Effect& effect);

}  // namespace ve_tools::export_ops
