#pragma once
// Replacing a file so that a crash leaves either the old or the new bytes: write a
// temporary file beside the target, sync it, rename it over the target, sync the
// folder. Each caller names its own temporary file.
#include <chrono>
#include <filesystem>
#include <string_view>
#include <sys/types.h>
#include <system_error>

#include "ve_core/expected.hpp"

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

// Writes `bytes` to `temporary` (created with `mode`, or truncated), syncs and closes
// it, renames it over `target` and syncs the folder of `target`. Missing folders are
// not created. On failure the temporary file stays behind and `target` is untouched;
// a failed folder sync after the rename is only logged.
ve_core::expected<void, DurableWriteError> write_file_durably(const std::filesystem::path& target,
                                                              const std::filesystem::path& temporary,
                                                              std::string_view bytes, mode_t mode = 0644,
                                                              DurableWriteTimings* timings = nullptr);

}  // namespace ve_core
