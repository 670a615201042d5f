/*
 * Finds a picture for a media file by going from the least work to the most: the cached poster,
 * then decoding an image file, then grabbing a video frame. An image that fails to decode is not
 * tried as a video.
 */
#include "shell/browser/poster_image.hpp"

#include "editor_media/media_probes.hpp"
#include "mediakit/frame_grabber.hpp"
#include "mediakit/image_file.hpp"
#include "mediakit/media_file.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova::shell::browser {

double posterGrabTime(std::optional<double> duration) {
    if (!duration) return 0;
    // Tested before the clamp, which would hand a NaN straight back. Otherwise 0.6 s gives 0.3, 10
    // s gives 0.5 and a negative duration gives 0.
    if (std::isnan(*duration)) return 0.5;
    return std::clamp(*duration / 2, 0.0, 0.5);
}

std::optional<QImage> posterFor(const std::string& mediaPath) {
    // A cached image that is null counts as a miss.
    if (auto cached = timeline::ThumbCache::loadPoster(mediaPath); cached && !cached->isNull()) return cached;

    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(mediaPath));
    if (editor_model::kindFor(url) == editor_model::MediaKind::image) {
        // Decoded straight to the poster's size: a large photo never lands whole in memory.
        auto image = mediakit::ImageFile::read(mediaPath, posterBounds);
        if (!image.has_value() || image->isNull()) return std::nullopt;
        return *image;
    }

    // The kit reports a duration it cannot read as 0, so such a file is grabbed at 0.
    std::optional<double> duration;
    // A failed open is not final: the duration stays empty and the grabber still tries at 0.
    if (auto file = mediakit::MediaFile::open(mediaPath); file.has_value()) {
        if (file->video_track_count() == 0) return std::nullopt;
        duration = file->duration();
    }
    auto grabber = mediakit::FrameGrabber::open(mediaPath, 1);
    if (!grabber.has_value()) return std::nullopt;
    auto frame = grabber->grab(posterGrabTime(duration), posterBounds,
                               mediakit::Tolerance{0, std::numeric_limits<double>::infinity()});
    if (!frame.has_value() || frame->isNull()) return std::nullopt;
    return *frame;
}

}  // namespace kestrova::shell::browser
