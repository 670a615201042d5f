#pragma once
// The first questions the editor asks of a media file: its kind, its length, its
// poster, and (for the bin) its thumbnail strip. Everything but kindFor decodes and
// runs off the main thread; callbacks come on the main thread.
#include "editor_model/media_kind.hpp"

#include <QImage>
#include <QSize>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::editor_model {

// Most thumbnails per file, and the divisor of the duration for the stride.
inline constexpr int maxThumbnails = 140;
inline constexpr QSize thumbnailSize{160, 90};
inline constexpr QSize posterSize{320, 320};
inline constexpr double thumbnailTolerance = 1.5;
// A partial strip after the first image and after every 12th.
inline constexpr int thumbnailPartialEvery = 12;
inline constexpr double imageDuration = 5;

// The file-system path of a file URL, as bytes; empty for anything else.
std::string localPath(const QUrl& url);

// Lower-case extensions of the files taken as video and as audio.
inline constexpr const char* videoExtensions[] = {"mp4", "mov", "m4v", "avi", "mkv", "webm"};
inline constexpr const char* audioExtensions[] = {"mp3", "wav", "aac", "m4a", "flac", "aiff", "aif", "ogg"};

// By the lower-cased extension; anything unknown (or none) is an image.
MediaKind kindFor(const QUrl& url);
// max(duration / 140, 1)
double thumbStrideFor(double duration);
// 0, stride, 2 x stride, ... below the duration, at most 140; time 0 alone when none.
std::vector<double> thumbnailTimes(double duration);

// Seconds; 0 on any failure.
double quickDuration(const QUrl& url);
// The first decodable frame, upright, fitted within 320 x 320; none on any failure.
std::optional<QImage> posterFrame(const QUrl& url);

struct ProbeResult {
    double duration = 0;
    std::vector<QImage> thumbs;
    bool hasAudio = false;
    std::vector<float> waveform;
};

// Duration, the thumbnail strip (cached, or made and cached), whether the file has an
// audio track, and, when asked and it has one, the waveform. Never fails.
ProbeResult probe(const QUrl& url, MediaKind kind, bool genWaveform,
                  const std::function<void(std::vector<QImage>)>& onPartial = {});

}  // namespace kestrova::editor_model
