#pragma once
// The file extensions (lower case, without the dot) by which the engine tells
// audio, image and video files apart.
#include <array>
#include <string_view>

namespace ve_core {

inline constexpr std::array<std::string_view, 8> audio_extensions{"mp3", "wav", "aac", "m4a",
                                                                  "aif", "ogg", "flac", "aiff"};
inline constexpr std::array<std::string_view, 8> image_extensions{"png", "jpg",  "gif",  "bmp",
                                                                  "jpeg", "webp", "heic", "tiff"};
// Videos that collaboration turns into proxies before sharing them.
inline constexpr std::array<std::string_view, 7> video_extensions{"mp4", "mov", "avi", "mkv", "mxf", "m4v", "webm"};

}  // namespace ve_core
