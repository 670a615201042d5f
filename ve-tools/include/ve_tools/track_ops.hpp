#pragma once
// The track lists of the active sequence. Clips name their track by position,
// so every change of order or length renumbers the clips of that kind and
// renames the tracks "V1"/"A1"… in the same step; the other kind is never
// touched.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::track_ops {

// Inserts at `position` (renumbering; a given name is kept) or appends when
// there is none or it lies past the end; answers the index taken.
OpResult add_track(EditingContext& ctx, AddTrackParams&& params);
// With `delete_clips` the track's clips go too; otherwise they move to the
// track before (or stay on 0), and the last track of a kind cannot go.
OpResult remove_track(EditingContext& ctx, RemoveTrackParams&& params);
OpResult rename_track(EditingContext& ctx, RenameTrackParams&& params);
// Sets only the flags given.
OpResult set_track_state(EditingContext& ctx, SetTrackStateParams&& params);
OpResult reorder_tracks(EditingContext& ctx, ReorderTracksParams&& params);

}  // namespace ve_tools::track_ops
