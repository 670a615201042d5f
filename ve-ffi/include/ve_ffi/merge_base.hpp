#pragma once
// The timeline the application last read from each live project session or saved
// into it: the base its next save is merged from (apply_timeline). The engine has
// one such caller, so one base per session; the assistant edits the document
// directly and keeps none. Sessions are told apart by identity: one that replaced
// another (a reload from disk, a join) starts without a base, and a base goes with
// its session.
#include <memory>

#include "ve_ffi/records.hpp"
#include "ve_project/session/project_session.hpp"

namespace ve_ffi {

// Records what the application now holds of `session`'s project.
void remember_merge_base(const std::shared_ptr<ve_project::ProjectSession>& session, FfiTimeline timeline);

// The last timeline recorded for `session`; null when none is.
std::shared_ptr<const FfiTimeline> merge_base_of(const std::shared_ptr<ve_project::ProjectSession>& session);

}  // namespace ve_ffi
