#include "ve_ffi/session_registry.hpp"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "ve_project/settings/recent_projects.hpp"

namespace ve_ffi {

SessionRegistry& session_registry() {
    static SessionRegistry registry;
    return registry;
}

ve_core::expected<std::filesystem::path, FfiError> checked_project_path(std::string_view project_path) {
    std::filesystem::path folder(project_path);
    if (project_path.empty() || !folder.is_absolute()) {
        return ve_core::unexpected(FfiError::io(fmt::format("Project path is not absolute: '{}'", project_path)));
    }
    return folder;
}

ve_core::expected<std::shared_ptr<ve_project::ProjectSession>, FfiError> ensure_session(
    SessionMap& sessions, std::string_view project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder) return ve_core::unexpected(folder.error());
    if (auto found = find_session(sessions, project_path)) return found;
    auto opened = ve_project::load_project_vesk(*folder);
    if (!opened) return ve_core::unexpected(FfiError::io(opened.error().message));
    sessions.emplace(std::string(project_path), opened->session);
    return std::move(opened->session);
}

std::shared_ptr<ve_project::ProjectSession> find_session(const SessionMap& sessions, std::string_view project_path) {
    auto it = sessions.find(std::string(project_path));
    return it == sessions.end() ? nullptr : it->second;
}

void replace_session(SessionMap& sessions, std::string_view project_path,
                     std::shared_ptr<ve_project::ProjectSession> session) {
    sessions.insert_or_assign(std::string(project_path), std::move(session));
}

void drop_sessions(SessionMap& sessions, std::string_view project_path) {
    std::erase_if(sessions, [&](const auto& entry) { return ve_project::same_path(entry.first, project_path); });
}

}  // namespace ve_ffi
