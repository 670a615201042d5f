#pragma once
// Text clips of the active sequence: titles, captions and labels. Their track
// index is their own layer, not a place in the video or audio track lists.
#include <string_view>

#include "ve_core/text_clip.hpp"
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::text_ops {

// "left" and "right" exactly; any other text is center.
ve_core::TextAlign horizontal_align(std::string_view text);
// "top" and "bottom" exactly; any other text is middle.
ve_core::VerticalAlign vertical_align(std::string_view text);

// White 48-point Arial, centred, unless the record says otherwise. A clip
// must start at 0 or later, last longer than 0 and have a size above 0.
OpResult add_text(EditingContext& ctx, AddTextParams&& params);
OpResult edit_text(EditingContext& ctx, EditTextParams&& params);
// An unknown id is not an error.
OpResult delete_text(EditingContext& ctx, DeleteTextParams&& params);
// Sets only the fields given; colours can be set but not removed; opacity is
// clamped to [0, 1].
OpResult style_text(EditingContext& ctx, StyleTextParams&& params);

}  // namespace ve_tools::text_ops
