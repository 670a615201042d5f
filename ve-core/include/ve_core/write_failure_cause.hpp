#pragma once
// Why writing a file failed, in words for the person who asked for the file: the
// causes a system error names that leave an export or a save unfinished, each with
// what it means and the system's own text for it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ve_core {

struct WriteFailureCause {
    int code = 0;                // the errno value
    std::string_view says;       // the system's text for it, as strerror and ffmpeg print it
    std::string_view meaning;    // what it means, lower-case, to follow a colon
    bool damages_output = true;  // only writing says it: the file being written is damaged
};

std::span<const WriteFailureCause> write_failure_causes();

// The cause of errno `code`, none for other errors.
std::optional<WriteFailureCause> write_failure_cause(int code);

// "the disk is full (No space left on device)".
std::string describe(const WriteFailureCause& cause);

}  // namespace ve_core
