#pragma once
// Bodies of the timeline operations: the editor's timeline between the application
// and a project folder's live document.
#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::timeline_bodies {

// Closes the folder's registered session (its last write lands first), opens the
// folder afresh, registers the new session and converts its project. This and
// current_timeline record what they return as what the application holds.
ve_core::expected<FfiTimeline, FfiError> load_timeline(Str project_path);

// The registered session's timeline (the folder is opened when none is registered).
ve_core::expected<FfiTimeline, FfiError> current_timeline(Str project_path);

// Merges what the application changed since it last read or saved into the live
// document under the session's lock, then writes it onto disk with no lock held.
// An empty timeline over a populated project is refused, unless the application's
// last timeline held no media and no video or audio clips either. A failed file
// write after the document took the change is reported, and the change stays.
ve_core::expected<void, FfiError> save_timeline(Str project_path, FfiTimeline timeline);

// The refusal's text.
inline constexpr const char* empty_timeline_refusal =
    "save_timeline: refusing to overwrite a populated project with an empty timeline";

}  // namespace ve_ffi::timeline_bodies
