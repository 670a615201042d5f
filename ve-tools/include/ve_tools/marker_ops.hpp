#pragma once
// The markers of the active sequence, kept in time order.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::marker_ops {

// Blue unless a colour is given; a marker at a time others have goes after
// them. Answers the marker's id as a ClipId.
OpResult add_marker(EditingContext& ctx, AddMarkerParams&& params);
// An unknown id is not an error.
OpResult delete_marker(EditingContext& ctx, DeleteMarkerParams&& params);
OpResult rename_marker(EditingContext& ctx, RenameMarkerParams&& params);
// The number of markers; their details go to the debug log only.
OpResult list_markers(EditingContext& ctx);
// The playhead to the marker's time, never before 0.
OpResult go_to_marker(EditingContext& ctx, GoToMarkerParams&& params);

}  // namespace ve_tools::marker_ops
