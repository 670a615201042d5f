#pragma once
// One writer of a project folder's working file among all processes: the first
// session of the folder in a process takes an exclusive advisory lock on
// ".project.vesk.lock" beside the file, later sessions of the same folder in that
// process share it, and the last one to let go releases it. A process that dies
// loses it with its descriptors, so a killed window never keeps a project shut.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "ve_core/expected.hpp"

namespace ve_project {

// What a second window opening a project that another one holds is told.
inline constexpr std::string_view project_open_elsewhere_text = "This project is open in another Kestrova window.";

// One hold on a folder's lock; the lock goes with the folder's last hold.
class WorkingFileLock {
public:
    explicit WorkingFileLock(std::string folder_key) : folder_key_(std::move(folder_key)) {}
    WorkingFileLock(const WorkingFileLock&) = delete;
    WorkingFileLock& operator=(const WorkingFileLock&) = delete;
    ~WorkingFileLock();

private:
    std::string folder_key_;
};

struct WorkingFileLockError {
    // Another process holds the folder's lock.
    bool held_elsewhere = false;
    // Why the lock could not be taken otherwise (the folder is missing, or the
    // lock file cannot be made there).
    std::error_code code;
};

// This process's hold on the lock of `folder` (any spelling of it), taken now
// unless a session of the folder holds it already. Never waits.
ve_core::expected<std::shared_ptr<const WorkingFileLock>, WorkingFileLockError> lock_working_file(
    const std::filesystem::path& folder);

}  // namespace ve_project
