#include "ve_ffi/session_registry.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "ve_project/session/canonical_folder.hpp"

namespace ve_ffi {
namespace {

using ve_core::unexpected;
using SessionPtr = std::shared_ptr<ve_project::ProjectSession>;

// The registry key of a path already checked to be absolute.
std::string key_of(const std::filesystem::path& folder) { return ve_project::canonical_folder(folder).native(); }

SessionPtr registered(const std::string& key) {
    auto sessions = session_registry().lock();
    auto it = sessions->find(key);
    return it == sessions->end() ? nullptr : it->second;
}

// Takes the folder's session out of the map; null when it has none.
SessionPtr take_registered(const std::string& key) {
    auto sessions = session_registry().lock();
    auto it = sessions->find(key);
    if (it == sessions->end()) return nullptr;
    SessionPtr taken = std::move(it->second);
    sessions->erase(it);
    return taken;
}

// Registers `session` unless the folder has one by now; the registered one.
SessionPtr register_first(const std::string& key, SessionPtr session) {
    auto sessions = session_registry().lock();
    return sessions->try_emplace(key, std::move(session)).first->second;
}

}  // namespace

SessionRegistry& session_registry() {
    static SessionRegistry registry;
    return registry;
}

ve_core::expected<std::filesystem::path, FfiError> checked_project_path(std::string_view project_path) {
    std::filesystem::path folder(project_path);
    if (project_path.empty() || !folder.is_absolute()) {
        return unexpected(FfiError::io(fmt::format("Project path is not absolute: '{}'", project_path)));
    }
    return folder;
}

ve_core::expected<SessionPtr, FfiError> ensure_session(std::string_view project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder) return unexpected(folder.error());
    const std::string key = key_of(*folder);
    if (auto found = registered(key)) return found;
    auto opened = ve_project::load_project_vesk(*folder);
    if (!opened) return unexpected(FfiError::io(std::move(opened.error().message)));
    // Of two callers opening the folder at once, the first to register wins; the
    // other's session never wrote and goes.
    return register_first(key, std::move(opened->session));
}

SessionPtr find_session(std::string_view project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder) return nullptr;
    return registered(key_of(*folder));
}

ve_core::expected<ve_project::OpenedProject, FfiError> reopen_session(std::string_view project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder) return unexpected(folder.error());
    const std::string key = key_of(*folder);
    SessionPtr old = take_registered(key);
    // The old session's last write lands before the file is read again.
    std::shared_ptr<const ve_project::WorkingFileLock> keep;
    if (old) keep = old->close_file();
    auto opened = ve_project::load_project_vesk(*folder);
    if (!opened) return unexpected(FfiError::io(std::move(opened.error().message)));
    SessionPtr live = register_first(key, opened->session);
    if (live == opened->session) return std::move(*opened);
    // Another caller opened the folder after the close and may have saved through
    // it since: its session is the newer.
    auto project = read_session_project(*live);
    if (!project) return unexpected(std::move(project.error()));
    return ve_project::OpenedProject{std::move(live), std::move(*project)};
}

void replace_session(std::string_view project_path, SessionPtr session) {
    auto folder = checked_project_path(project_path);
    if (!folder) return;
    const std::string key = key_of(*folder);
    SessionPtr old = registered(key);
    std::shared_ptr<const ve_project::WorkingFileLock> keep;
    if (old && old != session) keep = old->close_file();
    const ve_project::ProjectSession* incoming = session.get();
    SessionPtr raced;
    {
        auto sessions = session_registry().lock();
        raced = std::exchange((*sessions)[key], std::move(session));
    }
    // One registered by another caller meanwhile is replaced too.
    if (raced && raced != old && raced.get() != incoming) (void)raced->close_file();
}

void drop_sessions(std::string_view project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder) return;
    if (SessionPtr old = take_registered(key_of(*folder))) (void)old->close_file();
}

ve_core::expected<ve_core::Project, FfiError> read_session_project(ve_project::ProjectSession& session) {
    auto held = session.hold();
    auto project = session.project();
    if (!project) return unexpected(FfiError::parse(std::move(project.error().message)));
    return std::move(*project);
}

ve_core::expected<void, FfiError> save_session_project(ve_project::ProjectSession& session,
                                                       const ve_core::Project& project) {
    std::optional<ve_project::PendingFileWrite> pending;
    {
        auto held = session.hold();
        auto staged = session.stage_save(project);
        if (!staged) return unexpected(FfiError::io(std::move(staged.error().message)));
        pending.emplace(std::move(*staged));
    }
    if (auto written = pending->write(); !written) return unexpected(FfiError::io(std::move(written.error().message)));
    return {};
}

}  // namespace ve_ffi
