#include <algorithm>
#include <vector>

#include "../files/project_files.hpp"
#include "ve_core/clock_timestamp.hpp"
#include "ve_project/settings/app_data_dir.hpp"
#include "ve_project/settings/recent_projects.hpp"

namespace ve_project {
namespace {

constexpr std::uint64_t default_limit = 20;
constexpr std::string_view file_name = "recent_projects.json";

std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    if (!p.empty() && p.front() == '/') out.push_back("/");
    std::size_t pos = 0;
    while (pos <= p.size()) {
        std::size_t end = p.find('/', pos);
        if (end == std::string_view::npos) end = p.size();
        std::string_view part = p.substr(pos, end - pos);
        // A leading "." of a relative path is kept: "./a" and "a" are different paths.
        if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
        pos = end + 1;
    }
    return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

void RecentProjects::add(const std::filesystem::path& folder, std::string name) {
    remove(folder);
    RecentProject entry;
    entry.path = folder.native();
    entry.name = std::move(name);
    entry.last_opened = ve_core::timestamp_now();
    entry.folder_exists = true;
    projects.insert(projects.begin(), std::move(entry));
    if (projects.size() >= limit) projects.resize(static_cast<std::size_t>(limit));
}

void RecentProjects::remove(const std::filesystem::path& folder) {
    std::string_view target = folder.native();
    std::erase_if(projects, [&](const RecentProject& p) { return same_path(p.path, target); });
}

std::vector<const RecentProject*> RecentProjects::existing() const {
    std::vector<const RecentProject*> out;
    for (const auto& p : projects) {
        if (p.folder_exists) out.push_back(&p);
    }
    return out;
}

ProjectResult<RecentProjects> load_recent_projects() {
    auto dir = app_data_dir();
    if (!dir) return RecentProjects{};
    auto text = files::read_text_if_present(*dir / file_name);
    if (!text.has_value()) return ve_core::unexpected(text.error());
    if (!text->has_value()) return RecentProjects{};
    auto list = read_recent_projects_json(**text);
    if (!list.has_value()) return ve_core::unexpected(ProjectError::invalid_format(list.error().text()));
    if (list->limit == 0) {
        list->limit = default_limit;
        (void)save_recent_projects(*list);
    }
    for (auto& p : list->projects) p.folder_exists = files::metadata_readable(p.path);
    return std::move(*list);
}

ProjectResult<void> save_recent_projects(const RecentProjects& list) {
    auto dir = files::ensure_app_data_dir();
    if (!dir.has_value()) return ve_core::unexpected(dir.error());
    auto bytes = write_recent_projects_json(list);
    if (!bytes.has_value()) return ve_core::unexpected(ProjectError::serialization(bytes.error().text()));
    return files::replace(*dir / file_name, *bytes);
}

}  // namespace ve_project
