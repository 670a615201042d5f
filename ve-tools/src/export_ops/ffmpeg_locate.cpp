#include "ve_tools/export_ops/ffmpeg_locate.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace ve_tools::export_ops {
namespace {

// Follows symbolic links: a link to a regular file counts, one to a
// directory does not.
bool names_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string find_ffmpeg(const FfmpegLookup& lookup) {
    if (lookup.setting && !lookup.setting->empty() && ve_core::utf8::is_valid(*lookup.setting) &&
        names_regular_file(*lookup.setting)) {
        return *lookup.setting;
    }
    if (lookup.executable && lookup.executable->has_parent_path()) {
        const auto folder = lookup.executable->parent_path();
        // Returned as bytes: a path with replaced bytes would name nothing.
        for (const auto& candidate : {folder / "ffmpeg", folder.parent_path() / "Libraries" / "ffmpeg"}) {
            if (names_regular_file(candidate.string())) return candidate.string();
        }
    }
    return "ffmpeg";
}

std::string find_ffmpeg() {
    FfmpegLookup lookup;
    if (const char* value = std::getenv("KESTROVA_FFMPEG")) lookup.setting = std::string(value);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) lookup.executable = std::move(exe);
    auto found = find_ffmpeg(lookup);
    if (lookup.setting && !lookup.setting->empty() && found != *lookup.setting) {
        // A setting that names nothing would otherwise go unnoticed: some
        // other ffmpeg runs instead. Said once per value, not per export.
        static std::mutex mutex;
        static std::set<std::string> warned;
        std::lock_guard lock(mutex);
        if (warned.insert(*lookup.setting).second) {
            ve_core::log::logger("ve_tools::export_ops")
                .warn("KESTROVA_FFMPEG names no file: '{}'; using '{}'", ve_core::utf8::lossy(*lookup.setting), found);
        }
    }
    return found;
}

}  // namespace ve_tools::export_ops
