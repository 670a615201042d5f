/*
 * Converts between flat save records and the editor model. load fills a model from a timeline,
 * putting defaults in place of numbers that are not finite, and snapshot builds the records again
 * from the model. Both go through ids_, which remembers the original text of ids that were not
 * UUIDs, so a snapshot must come from the converter that did the load to return those texts.
 */
#include "editor_model/session/timeline_converter.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrova::editor_model {
namespace {

namespace ffi = kestrova::ve_ffi;

QString qtext(const std::string& text) { return QString::fromStdString(text); }

std::optional<QString> qtext(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

// Absent and empty stay distinct in both directions: no text remains no text, and an empty one
// remains empty.
std::optional<std::string> stdtext(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return text->toStdString();
}

// A number the model can hold, or the value a new clip would have.
double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

QString orWhenEmpty(const std::string& text, const char* fallback) {
    return text.empty() ? QString::fromLatin1(fallback) : qtext(text);
}

// A word that names no known kind counts as video.
MediaKind kindOf(const std::string& raw) {
    return mediaKindFromRaw(QString::fromStdString(raw)).value_or(MediaKind::video);
}

Waveform loadWaveform(const std::vector<float>& values) {
    if (values.empty()) return {};
    std::vector<float> out(values);
    // Bad samples become 0 instead of being removed, so the remaining ones keep their positions.
    for (float& v : out) {
        if (!std::isfinite(v)) v = 0;
    }
    return Waveform(std::move(out));
}

// An empty URL gives an empty path, which loadMedia turns back into an empty URL.
std::string pathOf(const QUrl& url) {
    return (url.isLocalFile() || url.scheme().isEmpty() ? url.toLocalFile() : url.path()).toStdString();
}

MediaItem loadMedia(const ffi::FfiSaveMedia& r, IdentifierMap& ids) {
    MediaItem item;
    item.id = ids.read(r.id);
    item.url = r.path.empty() ? QUrl() : QUrl::fromLocalFile(qtext(r.path));
    item.name = qtext(r.name);
    item.kind = kindOf(r.kind);
    item.duration = finiteOr(r.duration, 0);
    return item;
}

bool isVisual(MediaKind kind) { return kind == MediaKind::video || kind == MediaKind::image; }

// A video or picture clip draws what its media item is, so the item says which of
// the two it is; the record's word decides only where the record has no such item.
MediaKind clipKind(const ffi::FfiSaveClip& r, std::optional<MediaKind> mediaKind) {
    // A clip recorded as "video" over an image item becomes an image, but one recorded as "audio"
    // over a video item stays audio.
    const MediaKind said = kindOf(r.kind);
    if (isVisual(said) && mediaKind && isVisual(*mediaKind)) return *mediaKind;
    return said;
}

TimelineClip loadClip(const ffi::FfiSaveClip& r, MediaKind kind, const QString& name, IdentifierMap& ids) {
    // The sign of the speed is the direction; a speed of 0 or not finite plays forwards at 1.
    double speed = r.speed;
    bool reverse = false;
    // A recorded speed of -2 becomes speed 2 with reverse set, and saveClip joins them into -2
    // again.
    if (!std::isfinite(speed) || speed == 0) {
        speed = 1;
    } else if (speed < 0) {
        speed = -speed;
        reverse = true;
    }
    // saveClip writes 0 for clips that are not text, so those come back with 48.
    const double fontSize = std::isfinite(r.font_size) && r.font_size > 0 ? r.font_size : 48;
    // Clamped while still unsigned: a lane of 4294967295 ends at maxLane, where casting first
    // would make it negative.
    const int track = static_cast<int>(std::min<std::uint32_t>(r.track, EditorModel::maxLane));
    // The arguments are positional and long runs of them are doubles, so two swapped values would
    // still compile; keep this order in step with the constructor. finiteOr replaces only NaN and
    // infinity, and finite values pass through unchanged however large. Without a usable pos_y,
    // text sits at 0.5 and other kinds at 0.85. Thumbnails start empty.
    return TimelineClip(
        ids.read(r.id), ids.read(r.media_id), name, kind, track, finiteOr(r.start, 0),
        finiteOr(r.duration, EditorModel::fallbackClipDuration), finiteOr(r.source_in, 0),
        ThumbStrip(), 0, loadWaveform(r.waveform), qtext(r.link_id), finiteOr(r.volume_db, 0),
        finiteOr(r.fade_in, 0), finiteOr(r.fade_out, 0), qtext(r.text), fontSize,
        finiteOr(r.pos_x, 0.5), finiteOr(r.pos_y, kind == MediaKind::text ? 0.5 : 0.85),
        orWhenEmpty(r.color, "#FFFFFF"), qtext(r.bg_color), r.bold, finiteOr(r.opacity, 1),
        finiteOr(r.scale, 1), finiteOr(r.t_pos_x, 0), finiteOr(r.t_pos_y, 0),
        finiteOr(r.rotation, 0), qtext(r.font), r.italic, finiteOr(r.brightness, 0),
        finiteOr(r.contrast, 1), finiteOr(r.saturation, 1), finiteOr(r.blur, 0),
        finiteOr(r.hue, 0), finiteOr(r.grayscale, 0), finiteOr(r.crop_left, 0),
        finiteOr(r.crop_right, 0), finiteOr(r.crop_top, 0), finiteOr(r.crop_bottom, 0),
        orWhenEmpty(r.align, "center"), qtext(r.stroke_color), finiteOr(r.stroke_width, 0),
        r.shadow, speed, reverse, finiteOr(r.pan, 0), orWhenEmpty(r.trans_in_kind, "none"),
        finiteOr(r.trans_in_dur, 0), orWhenEmpty(r.trans_out_kind, "none"),
        finiteOr(r.trans_out_dur, 0));
}

// Volume and pan are kept only for audio clips, and the text, font, font size, italic and stroke
// colour only for text clips. Other kinds get zero, false, empty or absent there, whatever the
// model holds.
ffi::FfiSaveClip saveClip(const TimelineClip& clip, const IdentifierMap& ids) {
    const TimelineClipFields& c = *clip;
    const bool audio = c.kind == MediaKind::audio;
    const bool text = c.kind == MediaKind::text;
    ffi::FfiSaveClip r;
    r.id = ids.write(c.id);
    r.media_id = ids.write(c.mediaId);
    r.kind = rawValue(c.kind).toStdString();
    // A negative lane is raised to 0 first, since the cast would otherwise turn it into a huge
    // number that load clamps to the top lane.
    r.track = static_cast<std::uint32_t>(std::max(c.track, 0));
    r.start = c.start;
    r.duration = c.duration;
    r.source_in = c.sourceIn;
    r.volume_db = audio ? c.volumeDb : 0;
    r.fade_in = c.fadeIn;
    r.fade_out = c.fadeOut;
    r.link_id = stdtext(c.linkId);
    // Waveforms are derived again from the media file after loading.
    r.text = text ? stdtext(c.text) : std::nullopt;
    r.font_size = text ? c.fontSize : 0;
    r.pos_x = c.posX;
    r.pos_y = c.posY;
    r.color = c.color.toStdString();
    r.bg_color = stdtext(c.bgColor);
    r.bold = c.bold;
    r.font = text ? c.font.toStdString() : std::string();
    r.italic = text && c.italic;
    r.align = c.align.toStdString();
    r.stroke_color = text ? stdtext(c.strokeColor) : std::nullopt;
    r.stroke_width = c.strokeWidth;
    r.shadow = c.shadow;
    r.opacity = c.opacity;
    r.scale = c.scale;
    r.t_pos_x = c.tPosX;
    r.t_pos_y = c.tPosY;
    r.rotation = c.rotation;
    r.crop_left = c.cropLeft;
    r.crop_right = c.cropRight;
    r.crop_top = c.cropTop;
    r.crop_bottom = c.cropBottom;
    r.brightness = c.brightness;
    r.contrast = c.contrast;
    r.saturation = c.saturation;
    r.blur = c.blur;
    r.hue = c.hue;
    r.grayscale = c.grayscale;
    // The sign comes from the reverse flag alone, even if the stored speed is negative.
    r.speed = c.reverse ? -std::fabs(c.speed) : std::fabs(c.speed);
    r.pan = audio ? c.pan : 0;
    r.trans_in_kind = c.transInKind.toStdString();
    r.trans_in_dur = c.transInDur;
    r.trans_out_kind = c.transOutKind.toStdString();
    r.trans_out_dur = c.transOutDur;
    return r;
}

}  // namespace

void TimelineConverter::load(EditorModel& model, const ffi::FfiTimeline& timeline) {
    // A zero size, or a frame rate that is not finite and positive, leaves the model's present
    // value in place.
    if (timeline.width != 0) model.setProjWidth(timeline.width);
    if (timeline.height != 0) model.setProjHeight(timeline.height);
    if (std::isfinite(timeline.frame_rate) && timeline.frame_rate > 0) {
        model.setFrameRate(timeline.frame_rate);
    }

    QList<MediaItem> media;
    media.reserve(static_cast<qsizetype>(timeline.media.size()));
    // Clip names and kinds come from the record's own media list; of two records with
    // one id the first one names the clip.
    struct Source {
        const std::string* name;
        MediaKind kind;
    };
    // The keys are views into the record's id strings and the names are pointers into it, so
    // nothing is copied; the map must not outlive the timeline. Lookup is by the recorded text,
    // not by the converted id.
    std::unordered_map<std::string_view, Source> sources;
    sources.reserve(timeline.media.size());
    for (const ffi::FfiSaveMedia& r : timeline.media) {
        media.append(loadMedia(r, ids_));
        // The kind is taken from the item just loaded, so an unknown word has already become video
        // here.
        sources.emplace(r.id, Source{&r.name, media.constLast().kind});
    }

    QList<TimelineClip> clips;
    clips.reserve(static_cast<qsizetype>(timeline.clips.size()));
    for (const ffi::FfiSaveClip& r : timeline.clips) {
        auto found = sources.find(r.media_id);
        const bool known = found != sources.end();
        QString name;
        // A text clip is named after its own words, or "Text" if it has none recorded; a recorded
        // empty text gives an empty name. Other clips take their media item's name, or "clip" when
        // the record has no such item.
        if (r.kind == "text") {
            name = r.text ? qtext(*r.text) : QStringLiteral("Text");
        } else {
            name = known ? qtext(*found->second.name) : QStringLiteral("clip");
        }
        const MediaKind kind = clipKind(r, known ? std::optional(found->second.kind) : std::nullopt);
        // Uses the same ids_ as the media above, so a foreign media id gives the clip the very
        // QUuid its item received.
        clips.append(loadClip(r, kind, name, ids_));
    }

    QList<TimelineMarker> markers;
    markers.reserve(static_cast<qsizetype>(timeline.markers.size()));
    for (const ffi::FfiMarker& r : timeline.markers) {
        markers.append(TimelineMarker{ids_.read(r.id), finiteOr(r.time, 0), qtext(r.name),
                                      r.color.empty() ? TimelineMarker::palette().first()
                                                      : qtext(r.color)});
    }

    // The lists are complete before the model receives them. The selection is cleared because it
    // could still name clips that were just replaced.
    model.setMedia(std::move(media));
    model.setClips(std::move(clips));
    model.setMarkers(std::move(markers));
    model.setSelected(std::nullopt);
    model.setSelectedIDs(OrderedIdSet());
    // Comes last because it works from the media and clips set above; the loaded clips have no
    // thumbnails yet.
    model.mediaAnalysis().rederiveVisuals(model);
}

// Leaves the model unchanged. Clip waveforms stay empty in the result, and ids are written through
// ids_ so that foreign texts reappear as they were read.
ffi::FfiTimeline TimelineConverter::snapshot(const EditorModel& model, std::string_view name) const {
    ffi::FfiTimeline t;
    t.name = std::string(name);
    t.frame_rate = model.frameRate();
    t.width = static_cast<std::uint32_t>(model.projWidth());
    t.height = static_cast<std::uint32_t>(model.projHeight());
    t.media.reserve(static_cast<std::size_t>(model.media().size()));
    for (const MediaItem& m : model.media()) {
        t.media.push_back(ffi::FfiSaveMedia{ids_.write(m.id), pathOf(m.url), m.name.toStdString(),
                                            rawValue(m.kind).toStdString(), m.duration});
    }
    t.clips.reserve(static_cast<std::size_t>(model.clips().size()));
    for (const TimelineClip& c : model.clips()) t.clips.push_back(saveClip(c, ids_));
    t.markers.reserve(static_cast<std::size_t>(model.markers().size()));
    for (const TimelineMarker& m : model.markers()) {
        t.markers.push_back(ffi::FfiMarker{ids_.write(m.id), m.time, m.name.toStdString(),
                                           m.color.toStdString()});
    }
    return t;
}

}  // namespace kestrova::editor_model
