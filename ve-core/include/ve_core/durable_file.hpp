#pragma once
// Replacing a file so that a crash leaves either the old or the new bytes and two
// writers never write into one file: write a temporary file of a unique name beside
// the target, sync it, rename it over the target, sync the folder.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

#include "ve_core/expected.hpp"
#include "ve_core/fs/open_folder.hpp"

namespace ve_core {

enum class DurableStep { Create, Write, Sync, Rename };

// "create", "write", "sync", "rename".
std::string_view durable_step_name(DurableStep step) noexcept;

struct DurableWriteError {
    DurableStep step = DurableStep::Create;
    std::error_code code;
};

// How long each step took, for measuring what a sync costs on this machine.
struct DurableWriteTimings {
    std::chrono::nanoseconds write{0};
    std::chrono::nanoseconds file_sync{0};
    std::chrono::nanoseconds rename{0};
    std::chrono::nanoseconds folder_sync{0};
};

// A temporary left by a writer that was killed is removed once it is this old.
inline constexpr std::chrono::seconds stale_temporary_age{60};

// Writes `bytes` to a new temporary file beside `target` (".<name>.<random>.tmp",
// created exclusively with `mode` less the umask), syncs and closes it, renames it
// over `target` and syncs the folder of `target`. Missing folders are not created.
// On failure the temporary file is removed and `target` is untouched; a failed
// folder sync after the rename is only logged. Temporaries of this scheme in the
// folder older than `stale_temporary_age` are removed first.
ve_core::expected<void, DurableWriteError> write_file_durably(const std::filesystem::path& target,
                                                              std::string_view bytes, mode_t mode = 0644,
                                                              DurableWriteTimings* timings = nullptr);

// What the last step of a durable write does when something is at the target.
enum class ExistingTarget {
    Replace,  // the new file takes its place
    Refuse,   // the write fails with EEXIST (step Rename), so of two creators one fails
};

// The same into a folder the caller holds open (reached, say, without following
// links), the target named `name` in it. The temporary, the rename and the sync
// all go through the folder's descriptor.
ve_core::expected<void, DurableWriteError> write_file_durably_at(const ve_core::fs::OpenFolder& folder,
                                                                 std::string_view name, std::string_view bytes,
                                                                 mode_t mode = 0644,
                                                                 ExistingTarget existing = ExistingTarget::Replace,
                                                                 DurableWriteTimings* timings = nullptr);

// The same through one temporary of a fixed name that the caller owns: a file
// already at that name is unlinked (never written through: it may be a second
// name of another file), the temporary is created anew (`mode` less the umask)
// and left where it is on failure, so the bytes of a failed rename can still be
// found there. Missing folders are not created. Only for a target that one writer at a time replaces.
ve_core::expected<void, DurableWriteError> write_file_through(const std::filesystem::path& target,
                                                              const std::filesystem::path& temporary,
                                                              std::string_view bytes, mode_t mode = 0666);

// The part of a temporary's or lock file's name taken from the target's name: its
// first bytes, so that the whole name stays within the file system's limit.
std::string_view durable_name_stem(std::string_view target_name) noexcept;

// Whether `name` is a temporary of write_file_durably's scheme (of any target).
bool is_durable_temporary_name(std::string_view name) noexcept;

// Removes every temporary of `target` now, whatever its age (a temporary may hold a
// secret the caller is deleting). Other files are left alone; the first failure
// other than a vanished file is returned.
std::error_code remove_durable_temporaries(const std::filesystem::path& target);

// Leftovers of older versions, which wrote through temporaries of fixed names
// ("settings.tmp", "HEAD.tmp", ".tmp_<hex>" ...): a regular file of this user that
// nothing has touched for `stale_temporary_age` is removed where it lies. A younger
// one may still be the write of an older version running now, so it stays; links
// and folders always stay. Returns whether `file` was removed.
bool remove_stale_leftover(const std::filesystem::path& file) noexcept;
// The same for each name in `folder` that `matches`; returns how many were removed.
std::size_t remove_stale_leftovers(const std::filesystem::path& folder, bool (*matches)(std::string_view name));
// The same within a folder the caller holds open.
bool remove_stale_leftover_at(const ve_core::fs::OpenFolder& folder, std::string_view name) noexcept;
std::size_t remove_stale_leftovers_at(const ve_core::fs::OpenFolder& folder,
                                      bool (*matches)(std::string_view name));

}  // namespace ve_core
