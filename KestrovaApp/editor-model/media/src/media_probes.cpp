/*
 * Turns a media URL into what the editor shows for it: duration, thumbnails, a sound flag and a
 * waveform. kindFor picks a kind from the file name, and probe() branches on the kind it is given,
 * trying the thumbnail cache before it decodes video. A failed open or read gives a zero duration,
 * an empty strip or no poster instead of an error. Partial strips go to the main thread through
 * postToMain, while the full result is returned to the caller.
 */
#include "editor_media/media_probes.hpp"

#include "editor_media/media_pool.hpp"
#include "editor_media/waveform_extraction.hpp"
#include "mediakit/frame_grabber.hpp"
#include "mediakit/image_file.hpp"
#include "mediakit/media_file.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrova::editor_model {

namespace mk = kestrova::mediakit;
using kestrova::timeline::ThumbCache;

std::string localPath(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    return QFile::encodeName(url.toLocalFile()).toStdString();
}

// Only the last extension counts, lower-cased, so "My Clip.final.MOV" is video. A missing or
// unlisted extension falls through to image.
MediaKind kindFor(const QUrl& url) {
    const QString ext = QFileInfo(url.path()).suffix().toLower();
    for (const char* e : videoExtensions) {
        if (ext == QLatin1String(e)) return MediaKind::video;
    }
    for (const char* e : audioExtensions) {
        if (ext == QLatin1String(e)) return MediaKind::audio;
    }
    return MediaKind::image;
}

double thumbStrideFor(double duration) { return std::max(duration / maxThumbnails, 1.0); }

// With 140 as maxThumbnails, 700 s gives a step of 5 and the times 0, 5 up to 695; 13.5 s stays at
// the 1 s floor and gives 0 to 13. The step has to match thumbStrideFor.
std::vector<double> thumbnailTimes(double duration) {
    std::vector<double> times;
    const double step = std::max(duration / maxThumbnails, 1.0);
    const double end = duration <= 0.001 ? 0.001 : duration;
    for (int i = 0; i < maxThumbnails; ++i) {
        const double t = i * step;
        // Negated so that a NaN duration ends the loop at once; the fallback below then supplies
        // time 0.
        if (!(t < end)) break;
        times.push_back(t);
    }
    if (times.empty()) times.push_back(0);
    return times;
}

double quickDuration(const QUrl& url) {
    auto file = mk::MediaFile::open(localPath(url));
    return file.has_value() ? file->duration() : 0;
}

std::optional<QImage> posterFrame(const QUrl& url) {
    auto grabber = mk::FrameGrabber::open(localPath(url));
    if (!grabber.has_value()) return std::nullopt;
    auto image = grabber->grab(0, posterSize, mk::Tolerance::unlimited());
    if (!image.has_value()) return std::nullopt;
    return std::move(*image);
}

ProbeResult probe(const QUrl& url, MediaKind kind, bool genWaveform,
                  const std::function<void(std::vector<QImage>)>& onPartial) {
    const std::string path = localPath(url);
    ProbeResult result;
    if (kind == MediaKind::image) {
        result.duration = imageDuration;
        if (auto image = mk::ImageFile::read(path); image.has_value()) result.thumbs.push_back(std::move(*image));
        return result;
    }
    {
        auto file = mk::MediaFile::open(path);
        result.duration = file.has_value() ? file->duration() : 0;
        // The audio kind sets the flag even when the open failed; video needs at least one audio
        // track.
        result.hasAudio = kind == MediaKind::audio || (file.has_value() && file->audio_track_count() > 0);
    }
    if (kind == MediaKind::audio) {
        if (genWaveform) result.waveform = waveform(url, result.duration);
        return result;
    }
    auto soundIfAsked = [&] {
        if (result.hasAudio && genWaveform) result.waveform = waveform(url, result.duration);
    };
    // A cached strip skips decoding and sends no partials, but sound is still extracted if asked
    // for.
    if (auto cached = ThumbCache::load(path)) {
        result.thumbs = std::move(*cached);
        soundIfAsked();
        return result;
    }

    std::vector<std::pair<double, QImage>> working;
    if (auto grabber = mk::FrameGrabber::open(path); grabber.has_value()) {
        const mk::Tolerance tolerance{thumbnailTolerance, thumbnailTolerance};
        grabber->grab_batch(thumbnailTimes(result.duration), thumbnailSize, tolerance, [&](mk::GrabbedFrame frame) {
            if (!frame.image.has_value()) return;
            // Keeping the requested time lets the sorts order the strip whatever order the frames
            // come in. Failed frames are left out, so the strip can be shorter than the list of
            // times.
            working.emplace_back(frame.requested, std::move(*frame.image));
            const auto n = working.size();
            if (onPartial && (n == 1 || n % thumbnailPartialEvery == 0)) {
                // Sorts a copy, because its images are moved out while working still has to grow.
                auto sorted = working;
                std::stable_sort(sorted.begin(), sorted.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                std::vector<QImage> strip;
                strip.reserve(sorted.size());
                for (auto& entry : sorted) strip.push_back(std::move(entry.second));
                // onPartial is captured by copy, as the posted call may run after probe() has
                // returned.
                postToMain([onPartial, strip = std::move(strip)]() mutable { onPartial(std::move(strip)); });
            }
        });
    }
    std::stable_sort(working.begin(), working.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : working) result.thumbs.push_back(std::move(entry.second));
    ThumbCache::save(path, result.thumbs);
    soundIfAsked();
    return result;
}

}  // namespace kestrova::editor_model
