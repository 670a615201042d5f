#pragma once
// The two kinds of clip the demo makers record: H.264 in MPEG-4, no sound.
#include "mediakit/video_file_writer.hpp"

#include <QSize>

#include <string>

namespace kestrova::demos {

// Scenes sampled from a live page: 12 frames a second, 5 Mb/s on average, a key
// frame at least every 24 frames.
mediakit::VideoWriterSettings sceneClip(std::string path, QSize size);
// Computed motion: 30 frames a second, 8 Mb/s on average.
mediakit::VideoWriterSettings motionClip(std::string path, QSize size);

}  // namespace kestrova::demos
