/*
 * Accepts a path only if it is absolute, holds no null byte and leads, through symbolic links too,
 * to an existing regular file.
 */
#include "mediakit/media_path.hpp"

#include <sys/stat.h>

namespace kestrova::mediakit {

MediaResult<void> check_media_path(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return ve_core::unexpected(MediaError{MediaErrorKind::NotAbsolutePath});
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ve_core::unexpected(MediaError{MediaErrorKind::NotRegularFile});
    }
    return {};
}

}  // namespace kestrova::mediakit
