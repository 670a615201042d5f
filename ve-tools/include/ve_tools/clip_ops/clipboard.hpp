#pragma once
// The workspace clipboard: copies of whole clips taken from the active
// sequence and pasted back as new clips with fresh ids.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::clip_ops {

// Replaces the clipboard with the clips found (ids paired with kinds; unknown
// ids skipped); the earliest start becomes the paste origin.
OpResult copy_clips(EditingContext& ctx, CopyClipsParams&& params);
// Copies, then removes the clips (not their linked partners); answers the
// number of ids given.
OpResult cut_clips(EditingContext& ctx, CutClipsParams&& params);
// New clips on the one given track, keeping their offsets from the origin;
// the clipboard stays filled. Links, group, mute and waveform are not pasted.
OpResult paste_clips(EditingContext& ctx, PasteClipsParams&& params);

}  // namespace ve_tools::clip_ops
