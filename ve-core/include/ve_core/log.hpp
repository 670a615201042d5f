#pragma once
// Named loggers, one per module path ("ve_ffi", "ve_project::version").
// Records go to standard error. Levels come from KESTROVA_LOG, read once when the
// first logger is made: "debug", or a list such as "ve_ffi=debug,warn" where a bare
// level sets the default and "path=level" sets a module path and the paths below it.
// The default level is info.
#include <spdlog/logger.h>

#include <string>
#include <string_view>
#include <vector>

namespace ve_core::log {

// The logger of a module path, created on first use.
spdlog::logger& logger(std::string_view target);

// Applies a KESTROVA_LOG-style level list to every logger, present and future.
// Tests use it; the engine never raises its own levels.
void set_levels(std::string_view levels_text);

struct Record {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
};

// Captures every record of every logger while it lives (for assertions in tests).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    bool contains(std::string_view target, spdlog::level::level_enum level, std::string_view message) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace ve_core::log
