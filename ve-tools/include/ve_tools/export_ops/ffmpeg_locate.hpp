#pragma once
// Where the ffmpeg program is: the KESTROVA_FFMPEG setting, then next to the
// running executable, then in "../Libraries/" beside its folder, then the
// bare name for the executable search path. Read afresh on every call.
#include <filesystem>
#include <optional>
#include <string>

namespace ve_tools::export_ops {

std::string find_ffmpeg();

// What the lookup reads, given explicitly (the setting's raw bytes when set,
// the running executable's path when known).
struct FfmpegLookup {
    std::optional<std::string> setting;
    std::optional<std::filesystem::path> executable;
};

// The lookup over given inputs; `find_ffmpeg` passes the process's own.
std::string find_ffmpeg(const FfmpegLookup& lookup);

}  // namespace ve_tools::export_ops
