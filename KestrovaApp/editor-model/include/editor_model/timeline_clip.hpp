#pragma once

#include "editor_model/media_item.hpp"
#include "editor_model/media_kind.hpp"
#include "editor_model/thumb_strip.hpp"
#include "editor_model/waveform.hpp"

#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QTypeInfo>
#include <QUuid>

#include <optional>

namespace kestrova::editor_model {

// Every stored value of a clip, in declaration order. Every clip carries every
// field whatever its kind.
struct TimelineClipFields {
    QUuid id;
    QUuid mediaId;
    QString name;
    MediaKind kind = {};  // the clip's own kind, or its media item's
    int track = {};  // lane within the clip's family: audio lanes for audio clips, video lanes for the rest
    double start = {};  // seconds on the timeline
    double duration = {};  // seconds on the timeline
    double sourceIn = {};  // seconds into the media where the clip begins to play
    ThumbStrip thumbs;
    double thumbStride = {};
    Waveform waveform;  // audio clips: their media item's waveform
    std::optional<QString> linkId;  // shared by a video clip and the audio clip of its sound
    double volumeDb = {};
    double fadeIn = {};
    double fadeOut = {};
    std::optional<QString> text;
    double fontSize = {};
    double posX = {};
    double posY = {};
    QString color;
    std::optional<QString> bgColor;
    bool bold = {};
    double opacity = {};
    double scale = {};
    double tPosX = {};
    double tPosY = {};
    double rotation = {};
    QString font;
    bool italic = {};
    double brightness = {};
    double contrast = {};
    double saturation = {};
    double blur = {};
    double hue = {};
    double grayscale = {};
    double cropLeft = {};
    double cropRight = {};
    double cropTop = {};
    double cropBottom = {};
    QString align;
    std::optional<QString> strokeColor;
    double strokeWidth = {};
    bool shadow = {};
    double speed = {};  // plays duration x speed seconds of media from sourceIn
    bool reverse = {};  // plays that stretch backwards
    double pan = {};
    QString transInKind;
    double transInDur = {};
    QString transOutKind;
    double transOutDur = {};
};

// One clip on the timeline: a copy-on-write handle to one immutable payload, so
// copying the clip list (an undo snapshot) copies one pointer per clip and
// changing a clip copies that clip alone.
class TimelineClip {
public:
    TimelineClip(QUuid id, QUuid mediaId, QString name, MediaKind kind, int track, double start,
                 double duration, double sourceIn, ThumbStrip thumbs, double thumbStride,
                 Waveform waveform, std::optional<QString> linkId, double volumeDb, double fadeIn,
                 double fadeOut, std::optional<QString> text, double fontSize, double posX,
                 double posY, QString color, std::optional<QString> bgColor, bool bold,
                 double opacity, double scale, double tPosX, double tPosY, double rotation,
                 QString font, bool italic, double brightness, double contrast, double saturation,
                 double blur, double hue, double grayscale, double cropLeft, double cropRight,
                 double cropTop, double cropBottom, QString align,
                 std::optional<QString> strokeColor, double strokeWidth, bool shadow, double speed,
                 bool reverse, double pan, QString transInKind, double transInDur,
                 QString transOutKind, double transOutDur);

    // A clip placed from a media item: its thumbnails, and its waveform when it is audio.
    static TimelineClip placed(const MediaItem& media, int track, double start, double duration,
                               std::optional<QString> linkId);
    // The audio clip made from a video item's sound, linked to the video clip.
    static TimelineClip linkedAudio(const MediaItem& media, int track, double start,
                                    double duration, Waveform waveform, QString linkId);
    // A new "Title" text clip on the first video lane.
    static TimelineClip newText(double start);

    const TimelineClipFields& operator*() const { return *d_; }
    const TimelineClipFields* operator->() const { return d_.constData(); }
    // Write access; copies the payload first when a snapshot or another list shares it.
    TimelineClipFields& edit() { return *d_.data(); }
    // Where the payload lives; equal for two handles sharing it.
    const void* payloadAddress() const { return d_.constData(); }

    // Compares what the views and saves depend on. mediaId, name, kind and
    // thumbStride are left out, waveforms compare by length and thumbnails by count
    // and first image object; a NaN never compares equal, not even to itself.
    friend bool operator==(const TimelineClip& a, const TimelineClip& b);

private:
    struct Payload : QSharedData, TimelineClipFields {};
    explicit TimelineClip(QSharedDataPointer<Payload> d) : d_(std::move(d)) {}

    QSharedDataPointer<Payload> d_;
};

}  // namespace kestrova::editor_model

Q_DECLARE_TYPEINFO(kestrova::editor_model::TimelineClip, Q_RELOCATABLE_TYPE);
