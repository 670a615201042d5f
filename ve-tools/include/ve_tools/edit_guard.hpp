#pragma once
// The checks every operation runs before it writes: numbers from a Tool built
// in code may be non-finite, and no edit may leave a clip that cannot be
// played or saved. Operations call these; none writes its own.
#include <cstdint>
#include <string_view>
#include <vector>

#include "ve_core/audio_clip.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/track.hpp"
#include "ve_core/video_clip.hpp"
#include "ve_tools/operation.hpp"

namespace ve_tools {

using GuardResult = ve_core::expected<void, ToolFailure>;

// "Invalid {key}: not a finite number" unless `value` is finite; `key` is the
// record's field key ("keep" for a span).
GuardResult require_finite(std::string_view key, double value);

inline constexpr std::string_view track_index_out_of_range_text = "Track index out of range";

// Fails with "Track index out of range" above ve_core::max_track_index.
GuardResult check_track_index(std::uint64_t index);

// The clips an operation is about to write, in the order they are checked.
struct ClipWrites {
    std::vector<const ve_core::VideoClip*> video;
    std::vector<const ve_core::AudioClip*> audio;
    std::vector<const ve_core::TextClip*> text;
};

// One clip as it would be written: every time finite, a duration above 0, a
// start at 0 or later, and (not for text clips) a source range that starts
// at 0 or later and ends after it starts. The failure names the clip and says
// nothing was changed.
GuardResult check_clip(const ve_core::VideoClip& clip);
GuardResult check_clip(const ve_core::AudioClip& clip);
GuardResult check_clip(const ve_core::TextClip& clip);
// Video clips, then audio clips, then text clips, each list in order; the
// first failure is returned.
GuardResult check_clips(const ClipWrites& writes);

}  // namespace ve_tools
