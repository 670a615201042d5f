/*
 * Keeps the list of recent projects, newest first, and its file in the app data folder. The list's
 * own methods work in memory and compare folders by path components. Loading reads without a lock,
 * whereas saving and updating hold the file's update lock; an update also reads the stored list
 * under that lock, so changes by other processes are kept. Whether each folder exists is not
 * stored but marked after reading.
 */
#include <algorithm>
#include <functional>
#include <vector>

#include "../files/project_files.hpp"
#include "ve_core/clock_timestamp.hpp"
#include "ve_project/settings/app_data_dir.hpp"
#include "ve_project/settings/recent_projects.hpp"

namespace ve_project {
namespace {

constexpr std::uint64_t default_limit = 20;
constexpr std::string_view file_name = "recent_projects.json";

// Splits a path so that spelling differences drop out: "/a/./b//c/" gives "/", "a", "b", "c". A
// ".." stays as a part, since resolving it would need the file system. The parts are views into
// the argument, which must outlive them.
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    // The root becomes a part of its own, so that "/a" and "a" stay different.
    if (!p.empty() && p.front() == '/') out.push_back("/");
    std::size_t pos = 0;
    // With <= the loop also handles an empty tail; it ends because the last part moves pos to size
    // + 1.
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

// Compares text only: "/a//b/" equals "/a/b", but a symbolic link and its target differ, as do
// "/a/../b" and "/b".
bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

void RecentProjects::add(const std::filesystem::path& folder, std::string name) {
    // Drops earlier entries of the folder first, so the new one does not become a duplicate.
    remove(folder);
    RecentProject entry;
    entry.path = folder.native();
    entry.name = std::move(name);
    entry.last_opened = ve_core::timestamp_now();
    entry.folder_exists = true;
    projects.insert(projects.begin(), std::move(entry));
    // The test keeps resize from growing the list with blank entries. With a limit of 20, a 21st
    // entry pushes out the last, which is the oldest insertion, while 5 entries stay 5.
    if (projects.size() >= limit) projects.resize(static_cast<std::size_t>(limit));
}

void RecentProjects::opened(const std::filesystem::path& folder, std::string name) {
    const std::string_view target = folder.native();
    auto found = std::find_if(projects.begin(), projects.end(),
                              [&](const RecentProject& p) { return same_path(p.path, target); });
    // The given name serves only a folder not yet listed; a listed one keeps the name it has.
    if (found == projects.end()) return add(folder, std::move(name));
    RecentProject entry = std::move(*found);
    remove(folder);
    entry.last_opened = ve_core::timestamp_now();
    entry.folder_exists = true;
    projects.insert(projects.begin(), std::move(entry));
}

// Changes the name in place, leaving position and last_opened alone. A folder not listed is added
// at the front instead.
void RecentProjects::rename(const std::filesystem::path& folder, std::string name) {
    const std::string_view target = folder.native();
    bool listed = false;
    for (RecentProject& p : projects) {
        if (!same_path(p.path, target)) continue;
        // Copied, not moved, because several entries may match the same folder.
        p.name = name;
        listed = true;
    }
    if (!listed) add(folder, std::move(name));
}

void RecentProjects::remove(const std::filesystem::path& folder) {
    std::string_view target = folder.native();
    std::erase_if(projects, [&](const RecentProject& p) { return same_path(p.path, target); });
}

// The pointers lead into projects, so adding or removing entries makes them invalid. The flag is
// as fresh as the last marking; the disk is not asked again here.
std::vector<const RecentProject*> RecentProjects::existing() const {
    std::vector<const RecentProject*> out;
    for (const auto& p : projects) {
        if (p.folder_exists) out.push_back(&p);
    }
    return out;
}

namespace {

ProjectResult<std::optional<RecentProjects>> read_list(const std::filesystem::path& file) {
    auto text = files::read_text_if_present(file);
    if (!text.has_value()) return ve_core::unexpected(text.error());
    // An empty optional says that there is no file yet, which callers turn into a fresh list; an
    // unreadable or malformed file is an error, so it is not taken for an empty list and
    // overwritten by an update.
    if (!text->has_value()) return std::optional<RecentProjects>{};
    auto list = read_recent_projects_json(**text);
    if (!list.has_value()) return ve_core::unexpected(ProjectError::invalid_format(list.error().text()));
    return std::optional<RecentProjects>(std::move(*list));
}

ProjectResult<void> write_list(const std::filesystem::path& file, const RecentProjects& list) {
    // Serialized before the disk is touched, so a failure here leaves the stored list as it was.
    // Both callers hold the update lock.
    auto bytes = write_recent_projects_json(list);
    if (!bytes.has_value()) return ve_core::unexpected(ProjectError::serialization(bytes.error().text()));
    // Older versions wrote through this fixed name.
    ve_core::remove_stale_leftover(file.parent_path() / "recent_projects.tmp");
    return files::replace(file, *bytes);
}

void mark_existing(RecentProjects& list) {
    for (auto& p : list.projects) p.folder_exists = files::metadata_readable(p.path);
}

}  // namespace

ProjectResult<RecentProjects> load_recent_projects() {
    auto dir = app_data_dir();
    if (!dir) return RecentProjects{};
    auto list = read_list(*dir / file_name);
    if (!list.has_value()) return ve_core::unexpected(list.error());
    if (!list->has_value()) return RecentProjects{};
    // A limit of 0 would make add drop every entry, the new one included. The update replaces it
    // with 20 in the file, and its result is ignored because the list can be used even if that
    // write fails. This copy is then corrected too.
    if ((*list)->limit == 0) {
        // Repaired through an update, so that a list written meanwhile is not undone.
        (void)update_recent_projects([](RecentProjects&) { return true; });
        (*list)->limit = default_limit;
    }
    mark_existing(**list);
    return std::move(**list);
}

// Replaces the stored list outright, including entries another process added since it was loaded;
// use update_recent_projects to keep those.
ProjectResult<void> save_recent_projects(const RecentProjects& list) {
    auto dir = files::ensure_app_data_dir();
    if (!dir.has_value()) return ve_core::unexpected(dir.error());
    const auto file = *dir / file_name;
    auto lock = files::lock_for_update(file);
    if (!lock.has_value()) return ve_core::unexpected(lock.error());
    return write_list(file, list);
}

ProjectResult<void> update_recent_projects(const std::function<bool(RecentProjects&)>& change) {
    auto dir = files::ensure_app_data_dir();
    if (!dir.has_value()) return ve_core::unexpected(dir.error());
    const auto file = *dir / file_name;
    auto lock = files::lock_for_update(file);
    if (!lock.has_value()) return ve_core::unexpected(lock.error());
    // Must come after the lock: a list read earlier could be out of date by the time it is written
    // back.
    auto stored = read_list(file);
    if (!stored.has_value()) return ve_core::unexpected(stored.error());
    RecentProjects list = stored->value_or(RecentProjects{});
    bool repaired = list.limit == 0;
    if (repaired) list.limit = default_limit;
    // Done before the callback runs, so that it can rely on folder_exists.
    mark_existing(list);
    // The callback runs in either case. When it returns false nothing is written, unless the limit
    // was repaired.
    if (!change(list) && !repaired) return {};
    return write_list(file, list);
}

}  // namespace ve_project
