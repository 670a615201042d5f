#pragma once
// The permissions a finished file gets when it is written aside and renamed
// into place: what a file created there directly would have had.
#include <sys/types.h>

#include <filesystem>

namespace ve_core {

// 0666 less the process's umask, read without changing it (0644 when it
// cannot be read).
mode_t new_file_mode();

// The mode of the file at `target` when there is one (it is being replaced),
// otherwise `new_file_mode()`.
mode_t replacement_mode(const std::filesystem::path& target);

}  // namespace ve_core
