#include "demos/webpage/video_clip_presets.hpp"

#include <utility>

namespace kestrova::demos {

namespace {

mediakit::VideoWriterSettings clip(std::string path, QSize size, int fps, std::int64_t bitRate) {
    mediakit::VideoWriterSettings s;
    s.path = std::move(path);
    s.container = mediakit::VideoContainer::Mpeg4;
    s.codec = mediakit::VideoCodec::H264;
    s.width = size.width();
    s.height = size.height();
    s.rate = mediakit::FrameRate{fps, 1};
    s.bit_rate = bitRate;
    s.rate_buffer_seconds = 1.0;
    s.key_frame_seconds = 24.0 / 12.0;
    return s;
}

}  // namespace

mediakit::VideoWriterSettings sceneClip(std::string path, QSize size) {
    return clip(std::move(path), size, 12, 5'000'000);
}

mediakit::VideoWriterSettings motionClip(std::string path, QSize size) {
    auto s = clip(std::move(path), size, 30, 8'000'000);
    // Slow zooms over still pictures compress easily: a faster search keeps a beat
    // quicker than real time on two cores and costs nothing visible at this rate.
    s.preset = "faster";
    return s;
}

}  // namespace kestrova::demos
