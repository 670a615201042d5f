#pragma once
// The form every editing operation takes: a free function of the context and
// its parameter record (the context alone for tools without a record),
// returning an output or a failure text for the model. Also the lookups and
// texts the operations share, so that each names a missing clip the same way.
#include <string>
#include <string_view>

#include "ve_core/audio_clip.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/sequence.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/video_clip.hpp"
#include "ve_tools/editing_context.hpp"
#include "ve_tools/tool_output.hpp"

namespace ve_tools {

struct ToolFailure {
    std::string text;
    friend bool operator==(const ToolFailure&, const ToolFailure&) = default;
};

using OpResult = ve_core::expected<ToolOutput, ToolFailure>;

inline constexpr std::string_view no_active_sequence_text = "No active sequence";
inline constexpr std::string_view video_clip_not_found_text = "Video clip not found";
inline constexpr std::string_view audio_clip_not_found_text = "Audio clip not found";
inline constexpr std::string_view text_clip_not_found_text = "Text clip not found";

inline ve_core::unexpected<ToolFailure> op_failure(std::string_view text) {
    return ve_core::unexpected(ToolFailure{std::string(text)});
}

// The project's sequence at `active_sequence_index`, or null when the index
// is out of range.
ve_core::Sequence* active_sequence(EditingContext& ctx);
const ve_core::Sequence* active_sequence(const ve_core::Project& project);

// The first clip of the list with exactly this id, or null.
ve_core::VideoClip* find_video_clip(ve_core::Sequence& sequence, std::string_view id);
ve_core::AudioClip* find_audio_clip(ve_core::Sequence& sequence, std::string_view id);
ve_core::TextClip* find_text_clip(ve_core::Sequence& sequence, std::string_view id);
const ve_core::VideoClip* find_video_clip(const ve_core::Sequence& sequence, std::string_view id);
const ve_core::AudioClip* find_audio_clip(const ve_core::Sequence& sequence, std::string_view id);
const ve_core::TextClip* find_text_clip(const ve_core::Sequence& sequence, std::string_view id);

}  // namespace ve_tools
