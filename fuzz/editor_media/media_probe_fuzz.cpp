// Arbitrary bytes as a media file: duration, poster, a three-time strip, the waveform,
// and the same bytes read back as a cached waveform. None of it may crash, hang or
// allocate without bound.
#include "editor_media/media_probes.hpp"
#include "editor_media/waveform_extraction.hpp"
#include "mediakit/frame_grabber.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct Workspace {
    std::filesystem::path root;
    Workspace() {
        std::string pattern = (std::filesystem::temp_directory_path() / "media-probe-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    }
    ~Workspace() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

void write(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Workspace workspace;
    using namespace kestrova;
    const std::filesystem::path media = workspace.root / "input.mp4";
    write(media, data, size);
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(media.string()));

    const double duration = editor_model::quickDuration(url);
    (void)editor_model::posterFrame(url);
    if (auto grabber = mediakit::FrameGrabber::open(media.string()); grabber.has_value()) {
        grabber->grab_batch({0, 1, 2}, {160, 90}, {1.5, 1.5}, [](mediakit::GrabbedFrame) {});
    }
    (void)editor_model::waveform(url, duration);

    // The same bytes as the file's cached waveform.
    if (auto wave = timeline::ThumbCache::waveURL(media.string())) {
        write(*wave, data, size);
        (void)timeline::ThumbCache::loadWave(media.string());
        std::error_code ignored;
        std::filesystem::remove(*wave, ignored);
    }
    return 0;
}
