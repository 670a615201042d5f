#pragma once
// The process-wide map from a project path, as its text was passed, to the project's
// live session. One lock guards it for every project: a guard released while an
// exception unwinds poisons it, and every later use then stops with "poisoned mutex".
// The functions taking a SessionMap run with that lock held.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"
#include "ve_project/session/project_session.hpp"
#include "vesk/document/sync/plain_lock.hpp"

namespace ve_ffi {

using SessionMap = std::unordered_map<std::string, std::shared_ptr<ve_project::ProjectSession>>;
using SessionRegistry = vesk::PlainMutex<SessionMap>;

// Created on first use; never dropped.
SessionRegistry& session_registry();

// The folder of a project path, refused with "Project path is not absolute: '{}'"
// when it is empty or relative, before anything is opened, read or created.
ve_core::expected<std::filesystem::path, FfiError> checked_project_path(std::string_view project_path);

// The session of `project_path`, opened from its folder when it has none yet; a
// failure registers nothing, so the next call tries again.
ve_core::expected<std::shared_ptr<ve_project::ProjectSession>, FfiError> ensure_session(SessionMap& sessions,
                                                                                        std::string_view project_path);

// The session registered under exactly this text, or null.
std::shared_ptr<ve_project::ProjectSession> find_session(const SessionMap& sessions, std::string_view project_path);

// Registers `session` under `project_path`, dropping the one it replaces.
void replace_session(SessionMap& sessions, std::string_view project_path,
                     std::shared_ptr<ve_project::ProjectSession> session);

// Drops every entry naming the same folder as `project_path` component by component
// ("/p/a" and "/p/a/" alike).
void drop_sessions(SessionMap& sessions, std::string_view project_path);

}  // namespace ve_ffi
