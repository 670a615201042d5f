#include "ve_core/write_failure_cause.hpp"

#include <cerrno>
#include <iterator>

#include <fmt/format.h>

namespace ve_core {
namespace {

// The texts are glibc's, which is what ffmpeg and strerror print here.
constexpr WriteFailureCause causes[] = {
    {ENOSPC, "No space left on device", "the disk is full", true},
    {EDQUOT, "Disk quota exceeded", "the disk quota is used up", true},
    {EFBIG, "File too large", "the file is larger than the system allows", true},
    {EROFS, "Read-only file system", "the disk is read-only", true},
    // Reading a damaged source can say this too, so it decides only a failed run.
    {EIO, "Input/output error", "the disk could not be written", false},
    {EACCES, "Permission denied", "permission to a file was denied", false},
    {EPERM, "Operation not permitted", "the system did not permit it", false},
};

}  // namespace

std::span<const WriteFailureCause> write_failure_causes() { return causes; }

std::optional<WriteFailureCause> write_failure_cause(int code) {
    for (const auto& c : causes) {
        if (c.code == code) return c;
    }
    return std::nullopt;
}

std::string describe(const WriteFailureCause& cause) { return fmt::format("{} ({})", cause.meaning, cause.says); }

}  // namespace ve_core
