#pragma once
// File access shared by the store's readers and writers, with failures already
// turned into ProjectError values.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "ve_core/durable_file.hpp"
#include "ve_core/file_lock.hpp"
#include "ve_core/fs/open_folder.hpp"
#include "ve_project/project_error.hpp"

namespace ve_project::files {

// The whole file as UTF-8 text; Io for a failing call or text that is not UTF-8.
ProjectResult<std::string> read_text(const std::filesystem::path& path);

// The whole file's bytes as they are; Io for a failing call.
ProjectResult<std::string> read_bytes(const std::filesystem::path& path);

// The text, or none when the metadata of `path` cannot be read (no such file):
// one open instead of a separate look-up first.
ProjectResult<std::optional<std::string>> read_text_if_present(const std::filesystem::path& path);

// The whole file's bytes as they are, or none when the metadata of `path` cannot
// be read (no such file).
ProjectResult<std::optional<std::string>> read_bytes_if_present(const std::filesystem::path& path);

// Whether the metadata of `path` can be read (it exists and is reachable).
bool metadata_readable(const std::filesystem::path& path) noexcept;

// Whether a symbolic link is at `path` itself (dangling or not).
bool link_present(const std::filesystem::path& path) noexcept;

// Durable replacement of `target` through a temporary of a unique name beside it.
ProjectResult<void> replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// The lock that serialises read-modify-write of `target` between threads and
// processes; Io when the lock file cannot be made.
ProjectResult<ve_core::FileLock> lock_for_update(const std::filesystem::path& target);

ProjectError io_error(const ve_core::DurableWriteError& e);

// Writes under a project's `.kestrova` go through these. The folder is opened from
// the project folder (the one holding `.kestrova`) one component at a time, links
// followed only to folders inside the project: a linked folder leading out,
// `.kestrova` itself included, refuses the write (ELOOP) instead of taking it
// elsewhere. A folder outside any `.kestrova` (a bare objects folder) is confined
// below its parent. `create` makes missing folders.
ve_core::expected<ve_core::fs::OpenFolder, std::error_code> open_store_folder(const std::filesystem::path& folder,
                                                                             bool create);
// The same with the failure naming the folder.
ProjectResult<ve_core::fs::OpenFolder> store_folder(const std::filesystem::path& folder, bool create);
// The lock of a store file (see lock_for_update), taken in its confined folder.
ProjectResult<ve_core::FileLock> lock_in_store(const std::filesystem::path& target);

// The application-data folder, created (mode 0700) with its parents; Io when it
// cannot be, or when there is no home folder to put it in.
ProjectResult<std::filesystem::path> ensure_app_data_dir();

}  // namespace ve_project::files
