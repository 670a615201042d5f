#pragma once
// The list of recently opened projects (`recent_projects.json`), most recent first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_core/json/source.hpp"
#include "ve_core/json/timestamp.hpp"

namespace ve_project {

struct RecentProject {
    std::string path;  // the bytes of the project folder's path
    std::string name;
    ve_core::json::Timestamp last_opened;
    std::optional<std::string> thumbnail_path;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution;
    std::optional<double> frame_rate;  // written `null` when not finite
    // Whether `path` could be examined when the list was loaded; never stored.
    bool folder_exists = false;
    friend bool operator==(const RecentProject&, const RecentProject&) = default;
};

struct RecentProjects {
    std::vector<RecentProject> projects;
    std::uint64_t limit = 20;
    friend bool operator==(const RecentProjects&, const RecentProjects&) = default;
};

ve_core::json::Result<RecentProjects> read_recent_projects_json(std::string_view text);
// The pretty form; fails only for a path that is not UTF-8.
ve_core::json::Result<std::string> write_recent_projects_json(const RecentProjects& list);

}  // namespace ve_project
