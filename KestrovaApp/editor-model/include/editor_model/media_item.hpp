#pragma once

#include "editor_model/media_kind.hpp"
#include "editor_model/thumb_strip.hpp"
#include "editor_model/waveform.hpp"

#include <QString>
#include <QUrl>
#include <QUuid>

namespace kestrova::editor_model {

// One entry of the media bin.
struct MediaItem {
    QUuid id;
    QUrl url;
    QString name;
    MediaKind kind = MediaKind::video;
    double duration = 0;  // seconds; 0 until known, 5 for an image
    bool hasAudio = false;
    ThumbStrip thumbs;
    double thumbStride = 0;  // seconds between two thumbnails; 0 until known
    Waveform waveform;

    // Compares what list views redraw on: id, duration, waveform length and the
    // thumbnails' count and first image object. Name, url, kind, hasAudio and
    // thumbStride are left out on purpose.
    friend bool operator==(const MediaItem& a, const MediaItem& b);
};

}  // namespace kestrova::editor_model
