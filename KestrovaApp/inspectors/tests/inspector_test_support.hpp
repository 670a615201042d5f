/*
 * Builds the clips, media items and one-colour thumbnails that the inspector tests put into an
 * editor model. A text clip is made without media, while another kind first gets a media item as
 * long as the clip and is then placed from it. Both ways set the thumbnails last, through the
 * clip's edit access.
 */
#pragma once
// Clips and models for the inspectors' tests.
#include "editor_model/editor_model.hpp"

#include <QColor>
#include <QImage>
#include <QUrl>

#include <memory>
#include <vector>

namespace kestrova::inspectors::testing {

using editor_model::MediaKind;
using editor_model::TimelineClip;

inline editor_model::MediaItem mediaOf(MediaKind kind, double duration, editor_model::ThumbStrip thumbs = {}) {
    editor_model::MediaItem m;
    // A fresh id per call, so two clips built here do not share a media id unless a test copies
    // one.
    m.id = QUuid::createUuid();
    m.url = QUrl::fromLocalFile(QStringLiteral("/media/beach.mov"));
    m.name = QStringLiteral("beach");
    m.kind = kind;
    m.duration = duration;
    m.thumbs = std::move(thumbs);
    return m;
}

inline editor_model::ThumbStrip solidThumbs(QColor colour, QSize size = {160, 90}) {
    auto image = std::make_shared<QImage>(size, QImage::Format_RGB32);
    image->fill(colour);
    return editor_model::ThumbStrip({editor_model::ImageHandle(image)});
}

// A clip of `kind` on `track`, from `start` for `duration` seconds.
inline TimelineClip clipOf(MediaKind kind, int track = 0, double start = 0, double duration = 5,
                           editor_model::ThumbStrip thumbs = {}) {
    if (kind == MediaKind::text) {
        TimelineClip c = TimelineClip::newText(start);
        auto& f = c.edit();
        f.track = track;
        f.duration = duration;
        f.thumbs = std::move(thumbs);
        return c;
    }
    TimelineClip c = TimelineClip::placed(mediaOf(kind, duration), track, start, duration, {});
    c.edit().thumbs = std::move(thumbs);
    return c;
}

// The brace-free form that the tests hand to the controller as a clip id.
inline QString idText(const TimelineClip& clip) { return clip->id.toString(QUuid::WithoutBraces); }

}  // namespace kestrova::inspectors::testing
