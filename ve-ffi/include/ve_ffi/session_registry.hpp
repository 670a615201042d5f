#pragma once
// The process-wide map from a project folder to the folder's live session. Keys are
// the folder's canonical path, so every spelling of one folder ("/p/a", "/p/a/", a
// path through a link) names one session. The registry's lock guards the map and
// nothing else: work on a session's document runs under that session's own lock
// (ProjectSession::hold), and the working file is written after both are
// released, so no caller waits on another project's save. A guard released while an
// exception unwinds poisons the lock, and every later use then stops with
// "poisoned mutex". A session leaving the registry, replaced or dropped, has its
// working file closed: nothing it queued is written afterwards.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"
#include "ve_project/session/project_session.hpp"
#include "vesk/document/sync/plain_lock.hpp"

namespace ve_ffi {

using SessionMap = std::map<std::string, std::shared_ptr<ve_project::ProjectSession>>;
using SessionRegistry = vesk::PlainMutex<SessionMap>;

// Created on first use; never dropped. Only the functions below take its lock.
SessionRegistry& session_registry();

// The folder of a project path, refused with "Project path is not absolute: '{}'"
// when it is empty or relative, before anything is opened, read or created.
ve_core::expected<std::filesystem::path, FfiError> checked_project_path(std::string_view project_path);

// The session of `project_path`, opened from its folder when it has none yet (the
// registry's lock is not held while the folder is read). A failure registers
// nothing, so the next call tries again; while another process holds the folder
// the failure is ve_project::project_open_elsewhere_text.
ve_core::expected<std::shared_ptr<ve_project::ProjectSession>, FfiError> ensure_session(std::string_view project_path);

// The folder's registered session, or null.
std::shared_ptr<ve_project::ProjectSession> find_session(std::string_view project_path);

// Closes the folder's registered session, if any, then opens the folder afresh from
// disk and registers the new session, keeping the folder's lock from one to the
// other. When another caller registered a session of the folder meanwhile, that one
// stands and its project is returned.
ve_core::expected<ve_project::OpenedProject, FfiError> reopen_session(std::string_view project_path);

// Registers `session` for the folder; the session it replaces is closed first.
void replace_session(std::string_view project_path, std::shared_ptr<ve_project::ProjectSession> session);

// Takes the folder's session out of the registry and closes it.
void drop_sessions(std::string_view project_path);

// The session's project, read under the session's lock; a document that does not
// read is FfiError::Parse with the reader's text.
ve_core::expected<ve_core::Project, FfiError> read_session_project(ve_project::ProjectSession& session);

// Writes `project` into the session's document under its lock and the document
// into the working file after the lock is released; FfiError::Io on failure.
ve_core::expected<void, FfiError> save_session_project(ve_project::ProjectSession& session,
                                                       const ve_core::Project& project);

}  // namespace ve_ffi
