#pragma once
// Temporaries named after the process that writes them ("…<mark><pid>-…"), so a
// later run can tell a live writer's file from one a killed writer left behind.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ve_core {

// What the exports and the application's video writer put in their
// temporaries' names: ".{name}.kestrova-{pid}-XXXXXX{ext}" beside the target.
inline constexpr std::string_view owned_temporary_mark = ".kestrova-";

// The process id written in `name` at `at`: digits up to a "-".
std::optional<pid_t> owner_pid_in_name(std::string_view name, std::size_t at) noexcept;

// A process that no longer exists. A live one, of whatever user, is not gone.
bool owner_process_gone(pid_t pid) noexcept;

// Removes the hidden regular files of this user in `folder` whose name holds
// `mark` followed by the id of a process that is gone. Links, folders and the
// files of live processes are left alone. Returns how many were removed.
std::size_t remove_orphaned_temporaries(const std::filesystem::path& folder, std::string_view mark);

}  // namespace ve_core
