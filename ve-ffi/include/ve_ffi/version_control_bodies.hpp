#pragma once
// Bodies of the version-control operations. Each opens the project folder's store
// afresh and drops it before returning; those that change what the current branch
// holds write the result into the project's live session and hand it back as a
// timeline. The five that cannot fail answer a neutral value instead.
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/change.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/project.hpp"
#include "ve_ffi/records.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/pull_request.hpp"

namespace ve_ffi::version_control {

// The store of a project folder; a path that is not absolute is refused before
// anything is read, and a store failure is Io with its text.
ve_core::expected<ve_project::ProjectStore, FfiError> open_project_store(std::string_view project_path);

// Writes `project` into the folder's live session (opening it when needed) and
// its working file, and returns it as a timeline.
ve_core::expected<FfiTimeline, FfiError> adopt_project(std::string_view project_path,
                                                       const ve_core::Project& project);

// Tells the peers of the active collaboration session that a pull request's status
// is now `status`, waiting until each has taken the message or the notice's
// deadline passes (no lock is held meanwhile); nothing happens when no session is
// active. The peers that did not take it are logged as a warning and returned.
std::vector<std::string> notify_pull_request_update(std::string_view id, std::string_view status);

// Waiting for the peers from one of the runtime's own workers could hold the very
// thread the send needs: a call that may notify is refused there before anything
// changes.
void refuse_on_runtime_worker();

// One pending change as the versions view lists it: its text without the sign,
// and "added", "removed" or "modified".
FfiChange change_record(const ve_core::Change& change);

// "open", "approved", "merged" or "closed".
std::string_view pull_request_status_text(ve_project::PullRequestStatus status);

Seq<FfiChange> vc_status(Str project_path);
ve_core::expected<void, FfiError> vc_commit(Str project_path, Str message);
Seq<FfiCommit> vc_history(Str project_path);
Seq<Str> vc_branches(Str project_path);
Str vc_current_branch(Str project_path);
ve_core::expected<Opt<FfiTimeline>, FfiError> vc_create_branch(Str project_path, Str name, Str base);
ve_core::expected<FfiTimeline, FfiError> vc_checkout(Str project_path, Str branch);
ve_core::expected<FfiTimeline, FfiError> vc_merge(Str project_path, Str branch);
Seq<FfiPullRequest> vc_pull_requests(Str project_path);
ve_core::expected<void, FfiError> vc_approve_pr(Str project_path, Str pr_id);
ve_core::expected<void, FfiError> vc_close_pr(Str project_path, Str pr_id);
ve_core::expected<FfiTimeline, FfiError> vc_merge_pr(Str project_path, Str pr_id);

}  // namespace ve_ffi::version_control
