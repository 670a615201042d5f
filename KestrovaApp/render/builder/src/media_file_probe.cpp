#include "render/builder/media_file_probe.hpp"

#include "mediakit/media_file.hpp"
#include "mediakit/media_path.hpp"

#include <sys/stat.h>

namespace kestrova::render {

ProbeInfo MediaFileProbe::probe(const std::string& path) {
    // The gate first: a FIFO or device is never opened, so it can never block a build.
    if (!mediakit::check_media_path(path).has_value()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const Version version{static_cast<std::int64_t>(st.st_size),
                          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                          static_cast<std::uint64_t>(st.st_ino)};
    {
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(path); it != cache_.end() && it->second.version == version) {
            return it->second.info;
        }
    }
    // Opened outside the lock: other files' answers need not wait for this one.
    ProbeInfo info;
    opens_.fetch_add(1);
    auto file = mediakit::MediaFile::open(path);
    if (file.has_value()) {
        info.videoTracks = file->video_track_count();
        info.audioTracks = file->audio_track_count();
        info.duration = file->duration();
    }
    std::lock_guard lock(mutex_);
    cache_[path] = Entry{version, info};
    return info;
}

}  // namespace kestrova::render
