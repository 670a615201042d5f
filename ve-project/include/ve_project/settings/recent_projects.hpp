#pragma once
// The list of recently opened projects (`recent_projects.json`), most recent first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_core/json/source.hpp"
#include "ve_core/json/timestamp.hpp"
#include "ve_project/project_error.hpp"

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

    // Puts the folder first, opened now (engine clock), dropping any entry for the
    // same folder and the oldest entries beyond `limit`. Touches no file.
    void add(const std::filesystem::path& folder, std::string name);
    // Puts the folder's entry first, opened now, keeping its name; a folder not listed
    // is added under `name`, dropping the oldest entries beyond `limit`. Touches no file.
    void opened(const std::filesystem::path& folder, std::string name);
    // Gives the folder's entry a new name in its place, its time kept; a folder not
    // listed is added as `add` does. Touches no file.
    void rename(const std::filesystem::path& folder, std::string name);
    // Drops every entry for the same folder. Touches no file.
    void remove(const std::filesystem::path& folder);
    // The entries whose folder existed at load (or were just added), most recent first.
    std::vector<const RecentProject*> existing() const;
};

// Paths name the same entry when their components agree: repeated and trailing
// separators and "." after the first component do not count; ".." is not resolved;
// letters compare exactly.
bool same_path(std::string_view a, std::string_view b);

// `recent_projects.json` of the application-data folder; no file (or no home
// folder) gives an empty list with limit 20 and writes nothing. A stored limit 0 is
// repaired to 20 and saved (a failing save is ignored).
ProjectResult<RecentProjects> load_recent_projects();
// Creates the application-data folder when missing, then replaces the file
// durably under its lock.
ProjectResult<void> save_recent_projects(const RecentProjects& list);
// Loads (as load_recent_projects does), changes and saves the list as one step
// under the file's lock, so that two running instances adding projects keep both.
// `change` returns false to write nothing (a repaired limit is written anyway).
ProjectResult<void> update_recent_projects(const std::function<bool(RecentProjects&)>& change);

ve_core::json::Result<RecentProjects> read_recent_projects_json(std::string_view text);
// The pretty form; fails only for a path that is not UTF-8.
ve_core::json::Result<std::string> write_recent_projects_json(const RecentProjects& list);

}  // namespace ve_project
