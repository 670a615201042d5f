#include "ve_collab/version_control_lock.hpp"

#include <memory>
#include <string>
#include <unordered_map>

#include "ve_project/session/canonical_folder.hpp"

namespace ve_collab {

std::unique_lock<std::mutex> lock_version_control(const std::filesystem::path& folder) {
    static std::mutex table_mutex;
    // One entry per folder ever used; a handful per run.
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
    // Every spelling of the folder (a trailing separator, a path through a link)
    // takes the one lock, as it names the one live session.
    const std::string key = ve_project::canonical_folder(folder).native();
    std::mutex* folder_mutex = nullptr;
    {
        std::lock_guard lock(table_mutex);
        auto& slot = table[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        folder_mutex = slot.get();
    }
    return std::unique_lock<std::mutex>(*folder_mutex);
}

}  // namespace ve_collab
