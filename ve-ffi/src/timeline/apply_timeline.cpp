// The editor's timeline record written back into the project.
//
// The record is poorer than the model, and the editor saves after every edit, so
// rebuilding each element from its record would wipe what only the engine's own
// tools write (keyframes, effects, groups, masks, probe data, ...). Each record
// therefore starts from the element it names, and a field is written only when
// the record's value differs from what reading that element gives.
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ascii_case.hpp"
#include "ve_core/narrow_f32.hpp"
#include "ve_core/track_index.hpp"
#include "ve_core/utf8.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace ve_ffi {

namespace {

using detail::ascii_upper;

// The not-yet-taken elements of one kind under their upper-cased ids, each id's
// candidates in list order.
class Candidates {
public:
    template <class Range, class IdOf>
    Candidates(const Range& items, IdOf id_of) {
        std::size_t i = 0;
        for (const auto& item : items) by_id_[ascii_upper(id_of(item))].indexes.push_back(i++);
    }

    // The position of the first candidate not yet taken for `upper_id`, taken now.
    std::optional<std::size_t> take(const std::string& upper_id) {
        auto it = by_id_.find(upper_id);
        if (it == by_id_.end() || it->second.next == it->second.indexes.size()) return std::nullopt;
        return it->second.indexes[it->second.next++];
    }

private:
    struct Slot {
        std::vector<std::size_t> indexes;
        std::size_t next = 0;
    };
    std::unordered_map<std::string, Slot> by_id_;
};

// How one record's fields reach its element. Non-finite numbers never enter the
// model: a matched element keeps its value, a new one its constructor's. A field
// whose record value equals what the matched element reads as keeps the model's
// value, which may be finer than the boundary can say.
struct Merge {
    bool matched = false;

    bool unchanged(double rec, double read) const { return !std::isfinite(rec) || (matched && rec == read); }
    template <class T>
    bool unchanged(const T& rec, const T& read) const {
        return matched && rec == read;
    }

    void f64(double& model, double rec, double read) const {
        if (!unchanged(rec, read)) model = rec;
    }
    void f32(float& model, double rec, double read) const {
        if (!unchanged(rec, read)) model = ve_core::narrow_f32(rec);
    }
    template <class T>
    void value(T& model, const T& rec, const T& read) const {
        if (!unchanged(rec, read)) model = rec;
    }
};

// A constructor argument: non-finite gives 0.
double finite_or_zero(double d) { return std::isfinite(d) ? d : 0.0; }

std::optional<ve_core::Transition> make_transition(std::string_view kind, double duration) {
    if (!std::isfinite(duration) || duration <= 0.001 || kind == "none") return std::nullopt;
    ve_core::Transition t;
    t.transition_type = kind == "dissolve" ? ve_core::TransitionKind::CrossDissolve : ve_core::TransitionKind::Fade;
    t.duration = duration;
    t.direction = ve_core::TransitionDirection::Left;
    t.easing = ve_core::Easing::Linear;
    return t;
}

void merge_transition(const Merge& m, std::optional<ve_core::Transition>& model, const std::string& rec_kind,
                      double rec_dur, const std::string& read_kind, double read_dur) {
    if (m.matched && rec_kind == read_kind && m.unchanged(rec_dur, read_dur)) return;
    // A non-finite duration of a matched clip's changed transition stays what it was.
    const double duration = std::isfinite(rec_dur) || !m.matched ? rec_dur : read_dur;
    model = make_transition(rec_kind, duration);
}

// The source range: recomputed from the start in the source and the length on the
// timeline, unless the record left every input of it as it was.
template <class Clip>
void merge_source_out(const Merge& m, Clip& c, const FfiSaveClip& r, const FfiSaveClip& read, bool speed_unchanged) {
    if (m.matched && m.unchanged(r.source_in, read.source_in) && m.unchanged(r.duration, read.duration) &&
        speed_unchanged) {
        return;
    }
    c.source_out = c.source_in + c.timeline_duration;
}

void write_video(const Merge& m, ve_core::VideoClip& c, const FfiSaveClip& r, const FfiSaveClip& read) {
    m.f64(c.timeline_start, r.start, read.start);
    m.f64(c.timeline_duration, r.duration, read.duration);
    m.f64(c.source_in, r.source_in, read.source_in);
    m.f64(c.speed, r.speed, read.speed);
    merge_source_out(m, c, r, read, m.unchanged(r.speed, read.speed));

    auto& t = c.transform;
    if (!m.unchanged(r.scale, read.scale)) t.scale_x = t.scale_y = ve_core::narrow_f32(r.scale);
    m.f32(t.position_x, r.t_pos_x, read.t_pos_x);
    m.f32(t.position_y, r.t_pos_y, read.t_pos_y);
    m.f32(t.rotation, r.rotation, read.rotation);
    m.f32(t.opacity, r.opacity, read.opacity);
    m.f32(t.crop_left, r.crop_left, read.crop_left);
    m.f32(t.crop_right, r.crop_right, read.crop_right);
    m.f32(t.crop_top, r.crop_top, read.crop_top);
    m.f32(t.crop_bottom, r.crop_bottom, read.crop_bottom);

    auto& f = c.filters;
    m.f32(f.brightness, r.brightness, read.brightness);
    m.f32(f.contrast, r.contrast, read.contrast);
    m.f32(f.saturation, r.saturation, read.saturation);
    m.f32(f.hue, r.hue, read.hue);
    m.f32(f.grayscale, r.grayscale, read.grayscale);
    m.f32(f.blur, r.blur, read.blur);

    merge_transition(m, c.transition_in, r.trans_in_kind, r.trans_in_dur, read.trans_in_kind, read.trans_in_dur);
    merge_transition(m, c.transition_out, r.trans_out_kind, r.trans_out_dur, read.trans_out_kind,
                     read.trans_out_dur);
    c.linked_audio_id.reset();
}

void write_audio(const Merge& m, ve_core::AudioClip& c, const FfiSaveClip& r, const FfiSaveClip& read) {
    m.f64(c.timeline_start, r.start, read.start);
    m.f64(c.timeline_duration, r.duration, read.duration);
    m.f64(c.source_in, r.source_in, read.source_in);
    merge_source_out(m, c, r, read, true);
    if (!m.unchanged(r.volume_db, read.volume_db)) c.volume = db_to_volume(r.volume_db);
    m.f64(c.fade_in, r.fade_in, read.fade_in);
    m.f64(c.fade_out, r.fade_out, read.fade_out);
    m.f32(c.pan, r.pan, read.pan);
    if (!m.unchanged(r.waveform, read.waveform)) {
        c.waveform = r.waveform;
        for (float& peak : c.waveform) {
            if (!std::isfinite(peak)) peak = 0.0f;
        }
    }
    c.linked_video_id.reset();
}

void write_text(const Merge& m, ve_core::TextClip& c, const FfiSaveClip& r, const FfiSaveClip& read) {
    m.f64(c.timeline_start, r.start, read.start);
    m.f64(c.timeline_duration, r.duration, read.duration);
    if (!m.unchanged(r.text, read.text)) c.text = r.text.value_or("Text");
    if (!m.unchanged(r.font_size, read.font_size) && r.font_size > 0) c.font_size = ve_core::narrow_f32(r.font_size);
    // One position: (0, 0) reads as the centre, so a moved clip writes both numbers.
    if (!(m.unchanged(r.pos_x, read.pos_x) && m.unchanged(r.pos_y, read.pos_y)) || !m.matched) {
        if (std::isfinite(r.pos_x)) c.position_x = ve_core::narrow_f32(r.pos_x);
        if (std::isfinite(r.pos_y)) c.position_y = ve_core::narrow_f32(r.pos_y);
    }
    m.value(c.color, r.color, read.color);
    m.value(c.background_color, r.bg_color, read.bg_color);
    m.value(c.stroke_color, r.stroke_color, read.stroke_color);
    m.f32(c.stroke_width, r.stroke_width, read.stroke_width);
    m.value(c.bold, r.bold, read.bold);
    m.value(c.italic, r.italic, read.italic);
    m.value(c.shadow, r.shadow, read.shadow);
    m.value(c.font, r.font, read.font);
    if (!m.unchanged(r.align, read.align)) {
        c.align = r.align == "right"  ? ve_core::TextAlign::Right
                  : r.align == "left" ? ve_core::TextAlign::Left
                                      : ve_core::TextAlign::Center;
    }
}

// A clip record's media id in the spelling the pool now holds.
std::string stored_media_id(const std::unordered_map<std::string, std::string>& media_ids, const std::string& rec,
                            const std::string* existing) {
    const std::string upper = ascii_upper(rec);
    if (auto it = media_ids.find(upper); it != media_ids.end()) return it->second;
    if (existing != nullptr && ascii_upper(*existing) == upper) return *existing;
    return rec;
}

enum class ClipKind { Video, Audio, Text };

ClipKind kind_of(const FfiSaveClip& r) {
    if (r.kind == "audio") return ClipKind::Audio;
    if (r.kind == "text") return ClipKind::Text;
    return ClipKind::Video;
}

ve_core::MediaPool write_media(const ve_core::MediaPool& pool, const Seq<FfiSaveMedia>& records,
                               std::unordered_map<std::string, std::string>& media_ids) {
    std::vector<const ve_core::MediaItem*> items;
    items.reserve(pool.size());
    for (const auto& entry : pool) items.push_back(&entry.second);
    Candidates candidates(items, [](const ve_core::MediaItem* item) -> const std::string& { return item->id; });

    ve_core::MediaPool out;
    for (const auto& r : records) {
        const std::string upper = ascii_upper(r.id);
        const auto taken = candidates.take(upper);
        const Merge m{taken.has_value()};
        ve_core::MediaItem item;
        if (taken) {
            const ve_core::MediaItem& old = *items[*taken];
            item = old;
            // Probe data describes the stored file: a record naming another drops it.
            if (r.path != ve_core::utf8::lossy(old.path)) {
                ve_core::MediaItem fresh = ve_core::MediaItem::make(r.path);
                fresh.id = old.id;
                fresh.name = old.name;
                fresh.duration = old.duration;
                fresh.is_still = old.is_still;
                item = std::move(fresh);
            }
            m.value(item.name, r.name, old.name);
            m.f64(item.duration, r.duration, old.duration);
            if (r.kind != media_kind_word(old.path, old.is_still)) item.is_still = r.kind == "image";
        } else {
            item = ve_core::MediaItem::make(r.path);
            item.id = r.id;
            item.name = r.name;
            item.duration = finite_or_zero(r.duration);
            item.is_still = r.kind == "image";
        }
        media_ids.emplace(upper, item.id);
        std::string key = item.id;
        out.insert_or_assign(std::move(key), std::move(item));
    }
    return out;
}

std::vector<ve_core::Marker> write_markers(const std::vector<ve_core::Marker>& markers,
                                           const Seq<FfiMarker>& records) {
    Candidates candidates(markers, [](const ve_core::Marker& mk) -> const std::string& { return mk.id; });
    std::vector<ve_core::Marker> out;
    out.reserve(records.size());
    for (const auto& r : records) {
        const auto taken = candidates.take(ascii_upper(r.id));
        const Merge m{taken.has_value()};
        ve_core::Marker mk;
        if (taken) {
            const ve_core::Marker& old = markers[*taken];
            mk = old;
            m.f64(mk.time, r.time, old.time);
            m.value(mk.name, r.name, old.name);
            if (r.color != marker_color_text(old.color)) mk.color = marker_color_from_text(r.color);
        } else {
            mk = ve_core::Marker::make(r.name, finite_or_zero(r.time));
            mk.id = r.id;
            mk.color = marker_color_from_text(r.color);
        }
        out.push_back(std::move(mk));
    }
    return out;
}

void resize_tracks(std::vector<ve_core::Track>& tracks, std::size_t count, ve_core::Track (*make)(std::size_t)) {
    if (tracks.size() > count) tracks.resize(count);
    while (tracks.size() < count) tracks.push_back(make(tracks.size()));
}

struct LinkGroup {
    std::optional<std::string> video;
    std::optional<std::string> audio;
};

}  // namespace

ve_core::expected<void, FfiError> apply_timeline(ve_core::Project& project, const FfiTimeline& timeline) {
    for (const auto& r : timeline.clips) {
        if (r.track > ve_core::max_track_index) {
            return ve_core::unexpected(FfiError::parse(fmt::format("track {} of clip '{}' is out of range (0 to {})",
                                                                   r.track, r.id, ve_core::max_track_index)));
        }
    }

    std::unordered_map<std::string, std::string> media_ids;  // upper-cased record id -> pool key
    project.media_pool = write_media(project.media_pool, timeline.media, media_ids);
    if (project.active_sequence_index >= project.sequences.size()) return {};

    ve_core::Sequence& s = project.sequences[project.active_sequence_index];
    if (std::isfinite(timeline.frame_rate)) s.frame_rate = timeline.frame_rate;
    s.resolution = {timeline.width, timeline.height};

    std::size_t video_tracks = 1;
    std::size_t audio_tracks = 1;
    for (const auto& r : timeline.clips) {
        auto& count = kind_of(r) == ClipKind::Audio ? audio_tracks : video_tracks;
        count = std::max<std::size_t>(count, std::size_t{r.track} + 1);
    }
    resize_tracks(s.video_tracks, video_tracks, &ve_core::Track::new_video);
    resize_tracks(s.audio_tracks, audio_tracks, &ve_core::Track::new_audio);

    auto id_of = [](const auto& clip) -> const std::string& { return clip.id; };
    Candidates video_candidates(s.video_clips, id_of);
    Candidates audio_candidates(s.audio_clips, id_of);
    Candidates text_candidates(s.text_clips, id_of);
    std::vector<ve_core::VideoClip> video;
    std::vector<ve_core::AudioClip> audio;
    std::vector<ve_core::TextClip> text;

    // The id each record's clip carries now, for the link groups.
    std::vector<std::string> final_ids;
    final_ids.reserve(timeline.clips.size());
    for (const auto& r : timeline.clips) {
        const std::string upper = ascii_upper(r.id);
        switch (kind_of(r)) {
            case ClipKind::Video: {
                const auto taken = video_candidates.take(upper);
                const Merge m{taken.has_value()};
                ve_core::VideoClip c;
                FfiSaveClip read;
                if (taken) {
                    c = s.video_clips[*taken];
                    read = video_clip_record(c);
                } else {
                    c = ve_core::VideoClip::make({}, r.track, finite_or_zero(r.start), finite_or_zero(r.duration));
                    c.id = r.id;
                }
                c.media_id = stored_media_id(media_ids, r.media_id, taken ? &c.media_id : nullptr);
                c.track_index = r.track;
                write_video(m, c, r, read);
                final_ids.push_back(c.id);
                video.push_back(std::move(c));
                break;
            }
            case ClipKind::Audio: {
                const auto taken = audio_candidates.take(upper);
                const Merge m{taken.has_value()};
                ve_core::AudioClip c;
                FfiSaveClip read;
                if (taken) {
                    c = s.audio_clips[*taken];
                    read = audio_clip_record(c);
                } else {
                    c = ve_core::AudioClip::make({}, r.track, finite_or_zero(r.start), finite_or_zero(r.duration));
                    c.id = r.id;
                }
                c.media_id = stored_media_id(media_ids, r.media_id, taken ? &c.media_id : nullptr);
                c.track_index = r.track;
                write_audio(m, c, r, read);
                final_ids.push_back(c.id);
                audio.push_back(std::move(c));
                break;
            }
            case ClipKind::Text: {
                const auto taken = text_candidates.take(upper);
                const Merge m{taken.has_value()};
                ve_core::TextClip c;
                FfiSaveClip read;
                if (taken) {
                    c = s.text_clips[*taken];
                    read = text_clip_record(c);
                } else {
                    c = ve_core::TextClip::make(r.track, r.text.value_or("Text"), finite_or_zero(r.start),
                                                finite_or_zero(r.duration));
                    c.id = r.id;
                }
                c.track_index = r.track;
                write_text(m, c, r, read);
                final_ids.push_back(c.id);
                text.push_back(std::move(c));
                break;
            }
        }
    }
    s.video_clips = std::move(video);
    s.audio_clips = std::move(audio);
    s.text_clips = std::move(text);
    s.markers = write_markers(s.markers, timeline.markers);

    // Link groups, in the order their texts first appear.
    std::vector<LinkGroup> groups;
    std::unordered_map<std::string_view, std::size_t> group_of;
    for (std::size_t i = 0; i < timeline.clips.size(); ++i) {
        const auto& r = timeline.clips[i];
        if (!r.link_id) continue;
        auto [it, added] = group_of.try_emplace(*r.link_id, groups.size());
        if (added) groups.emplace_back();
        auto& member = kind_of(r) == ClipKind::Audio ? groups[it->second].audio : groups[it->second].video;
        member = final_ids[i];
    }
    if (!groups.empty()) {
        std::unordered_map<std::string_view, std::size_t> first_video;
        std::unordered_map<std::string_view, std::size_t> first_audio;
        for (std::size_t i = 0; i < s.video_clips.size(); ++i) first_video.try_emplace(s.video_clips[i].id, i);
        for (std::size_t i = 0; i < s.audio_clips.size(); ++i) first_audio.try_emplace(s.audio_clips[i].id, i);
        for (const auto& g : groups) {
            if (!g.video || !g.audio) continue;
            if (auto v = first_video.find(*g.video); v != first_video.end()) {
                s.video_clips[v->second].linked_audio_id = *g.audio;
            }
            if (auto a = first_audio.find(*g.audio); a != first_audio.end()) {
                s.audio_clips[a->second].linked_video_id = *g.video;
            }
        }
    }
    return {};
}

}  // namespace ve_ffi
