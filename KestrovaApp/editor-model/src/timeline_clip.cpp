/*
 * Builds timeline clips and compares them. A clip is a handle to a payload that holds its fields,
 * read through the arrow and changed through edit(). The three factories give each new clip a
 * fresh id and pass a fixed set of starting values to the one long constructor, which stores what
 * it gets without checks. Callers therefore settle times and lanes first, as addClip does when it
 * clamps the start and replaces an unusable duration.
 */
#include "editor_model/timeline_clip.hpp"

#include <utility>

namespace kestrova::editor_model {

// The arguments are positional and many neighbours are plain doubles, so the compiler will not
// notice two in the wrong order. A parameter added here has to go into the same place in all three
// factories.
TimelineClip::TimelineClip(QUuid id, QUuid mediaId, QString name, MediaKind kind, int track,
                           double start, double duration, double sourceIn, ThumbStrip thumbs,
                           double thumbStride, Waveform waveform, std::optional<QString> linkId,
                           double volumeDb, double fadeIn, double fadeOut,
                           std::optional<QString> text, double fontSize, double posX, double posY,
                           QString color, std::optional<QString> bgColor, bool bold,
                           double opacity, double scale, double tPosX, double tPosY,
                           double rotation, QString font, bool italic, double brightness,
                           double contrast, double saturation, double blur, double hue,
                           double grayscale, double cropLeft, double cropRight, double cropTop,
                           double cropBottom, QString align, std::optional<QString> strokeColor,
                           double strokeWidth, bool shadow, double speed, bool reverse,
                           double pan, QString transInKind, double transInDur,
                           QString transOutKind, double transOutDur)
    : d_(new Payload) {
    // The payload was created just above and belongs to this clip alone, so it is written directly
    // instead of through edit().
    TimelineClipFields& f = *d_;
    f.id = std::move(id);
    f.mediaId = std::move(mediaId);
    f.name = std::move(name);
    f.kind = kind;
    // Audio lanes and video lanes are numbered independently, so track 0 means a different lane
    // for an audio clip than for a video clip.
    f.track = track;
    f.start = start;
    f.duration = duration;
    // Offset into the media, not the timeline. Splitting moves it: cutting a forward clip 2 into
    // its length at speed 1.5 starts the right piece 3 further into the media.
    f.sourceIn = sourceIn;
    f.thumbs = std::move(thumbs);
    f.thumbStride = thumbStride;
    f.waveform = std::move(waveform);
    // Clips with the same link text form a group that is split and deleted together.
    f.linkId = std::move(linkId);
    f.volumeDb = volumeDb;
    f.fadeIn = fadeIn;
    f.fadeOut = fadeOut;
    f.text = std::move(text);
    f.fontSize = fontSize;
    f.posX = posX;
    f.posY = posY;
    f.color = std::move(color);
    f.bgColor = std::move(bgColor);
    f.bold = bold;
    f.opacity = opacity;
    f.scale = scale;
    f.tPosX = tPosX;
    f.tPosY = tPosY;
    f.rotation = rotation;
    f.font = std::move(font);
    f.italic = italic;
    f.brightness = brightness;
    f.contrast = contrast;
    f.saturation = saturation;
    f.blur = blur;
    f.hue = hue;
    f.grayscale = grayscale;
    f.cropLeft = cropLeft;
    f.cropRight = cropRight;
    f.cropTop = cropTop;
    f.cropBottom = cropBottom;
    f.align = std::move(align);
    f.strokeColor = std::move(strokeColor);
    f.strokeWidth = strokeWidth;
    f.shadow = shadow;
    // Kept as given, even when zero or NaN; effectiveSpeed substitutes 1 when the value is used.
    f.speed = speed;
    f.reverse = reverse;
    f.pan = pan;
    f.transInKind = std::move(transInKind);
    f.transInDur = transInDur;
    f.transOutKind = std::move(transOutKind);
    f.transOutDur = transOutDur;
}

// The new clip plays from the start of its media at speed 1, with volumeDb 0, no fades and no
// transitions. Opacity, scale, contrast and saturation start at 1, while the other picture
// adjustments and the crops start at 0.
TimelineClip TimelineClip::placed(const MediaItem& media, int track, double start, double duration,
                                  std::optional<QString> linkId) {
    // Only an audio item brings its waveform along. The sound of a video goes to the separate clip
    // made by linkedAudio, so the video clip gets an empty one.
    const bool audio = media.kind == MediaKind::audio;
    return TimelineClip(QUuid::createUuid(), media.id, media.name, media.kind, track, start,
                        duration, 0, media.thumbs, media.thumbStride,
                        audio ? media.waveform : Waveform(), std::move(linkId), 0, 0, 0,
                        std::nullopt, 48, 0.5, 0.85, QStringLiteral("#FFFFFF"), std::nullopt, true,
                        1, 1, 0, 0, 0, QString(), false, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                        QStringLiteral("center"), std::nullopt, 0, true, 1, false, 0,
                        QStringLiteral("none"), 0, QStringLiteral("none"), 0);
}

// The kind is audio whatever the media item is, usually a video, and the clip carries no
// thumbnails. The waveform is a parameter because finishLinkedAudio may have just computed it
// while the item still has none. The link text must equal the video clip's, or the two will not
// act as a group.
TimelineClip TimelineClip::linkedAudio(const MediaItem& media, int track, double start,
                                       double duration, Waveform waveform, QString linkId) {
    return TimelineClip(QUuid::createUuid(), media.id, media.name, MediaKind::audio, track, start,
                        duration, 0, ThumbStrip(), 0, std::move(waveform), std::move(linkId), 0, 0,
                        0, std::nullopt, 48, 0.5, 0.85, QStringLiteral("#FFFFFF"), std::nullopt,
                        true, 1, 1, 0, 0, 0, QString(), false, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                        QStringLiteral("center"), std::nullopt, 0, true, 1, false, 0,
                        QStringLiteral("none"), 0, QStringLiteral("none"), 0);
}

TimelineClip TimelineClip::newText(double start) {
    const QString title = QStringLiteral("Title");
    // Text has no media behind it, so it gets a random mediaId that matches no item. The title
    // serves as both name and text. The clip goes on lane 0 with duration 3 and no search for a
    // free lane, since text may overlap other clips. It sits at height 0.5, where the other
    // factories use 0.85.
    return TimelineClip(QUuid::createUuid(), QUuid::createUuid(), title, MediaKind::text, 0, start,
                        3, 0, ThumbStrip(), 0, Waveform(), std::nullopt, 0, 0, 0, title, 48, 0.5,
                        0.5, QStringLiteral("#FFFFFF"), std::nullopt, true, 1, 1, 0, 0, 0,
                        QString(), false, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, QStringLiteral("center"),
                        std::nullopt, 0, true, 1, false, 0, QStringLiteral("none"), 0,
                        QStringLiteral("none"), 0);
}

// Leaves out mediaId, name, kind and thumbStride, so clips that differ only in those compare
// equal. A field added to the payload goes unnoticed here until it gets its own line.
bool operator==(const TimelineClip& a, const TimelineClip& b) {
    // No shortcut on a shared payload: a clip holding NaN must differ from itself.
    const TimelineClipFields& x = *a;
    const TimelineClipFields& y = *b;
    return sameThumbnails(x.thumbs, y.thumbs) && x.waveform.size() == y.waveform.size() &&
           x.id == y.id &&
           x.track == y.track &&
           x.start == y.start &&
           x.duration == y.duration &&
           x.sourceIn == y.sourceIn &&
           x.linkId == y.linkId &&
           x.volumeDb == y.volumeDb &&
           x.fadeIn == y.fadeIn &&
           x.fadeOut == y.fadeOut &&
           x.text == y.text &&
           x.fontSize == y.fontSize &&
           x.posX == y.posX &&
           x.posY == y.posY &&
           x.color == y.color &&
           x.bgColor == y.bgColor &&
           x.bold == y.bold &&
           x.opacity == y.opacity &&
           x.scale == y.scale &&
           x.tPosX == y.tPosX &&
           x.tPosY == y.tPosY &&
           x.rotation == y.rotation &&
           x.font == y.font &&
           x.italic == y.italic &&
           x.brightness == y.brightness &&
           x.contrast == y.contrast &&
           x.saturation == y.saturation &&
           x.blur == y.blur &&
           x.hue == y.hue &&
           x.grayscale == y.grayscale &&
           x.cropLeft == y.cropLeft &&
           x.cropRight == y.cropRight &&
           x.cropTop == y.cropTop &&
           x.cropBottom == y.cropBottom &&
           x.align == y.align &&
           x.strokeColor == y.strokeColor &&
           x.strokeWidth == y.strokeWidth &&
           x.shadow == y.shadow &&
           x.speed == y.speed &&
           x.reverse == y.reverse &&
           x.pan == y.pan &&
           x.transInKind == y.transInKind &&
           x.transInDur == y.transInDur &&
           x.transOutKind == y.transOutKind &&
           x.transOutDur == y.transOutDur;
}

}  // namespace kestrova::editor_model
