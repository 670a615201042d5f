// The editor's timeline record written back into the project.
//
// The record is poorer than the model, and the editor saves after every edit, so
// rebuilding each element from its record would wipe what only the engine's own
// tools write (keyframes, effects, groups, masks, probe data, ...). Each record
// therefore starts from the element it names, and a field is written only when
// the record's value differs from what reading that element gives.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ascii_case.hpp"
#include "clip_fields.hpp"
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

// Elements in the order the model held them, then new ones in record order. The
// editor's record order carries no meaning, and following it would rewrite the
// lists on every save.
template <class T>
class KeptOrder {
public:
    explicit KeptOrder(std::size_t stored) : slots_(stored) {}

    void add(std::optional<std::size_t> stored_at, T item) {
        if (stored_at) {
            slots_[*stored_at] = std::move(item);
        } else {
            added_.push_back(std::move(item));
        }
    }

    std::vector<T> take() {
        std::vector<T> out;
        out.reserve(slots_.size() + added_.size());
        for (auto& slot : slots_) {
            if (slot) out.push_back(std::move(*slot));
        }
        for (auto& item : added_) out.push_back(std::move(item));
        return out;
    }

private:
    std::vector<std::optional<T>> slots_;
    std::vector<T> added_;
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

void write_clip(const Merge& m, ve_core::VideoClip& c, const FfiSaveClip& r, const FfiSaveClip& read) {
    m.f64(c.timeline_start, r.start, read.start);
    m.f64(c.timeline_duration, r.duration, read.duration);
    m.f64(c.source_in, r.source_in, read.source_in);
    m.f64(c.speed, r.speed, read.speed);
    merge_source_out(m, c, r, read, m.unchanged(r.speed, read.speed));

    auto& t = c.transform;
    if (!m.unchanged(r.scale, read.scale)) t.scale_x = t.scale_y = ve_core::narrow_f32(r.scale);
    for (const auto& f : detail::transform_fields) m.f32(t.*f.model, r.*f.record, read.*f.record);
    for (const auto& f : detail::filter_fields) m.f32(c.filters.*f.model, r.*f.record, read.*f.record);

    // A still clip is one the editor saves as "image". A clip that reads as one
    // through its media alone is left as stored, so reading and saving it back
    // changes nothing.
    if (!m.matched || r.kind != read.kind) c.is_still = r.kind == "image";
    merge_transition(m, c.transition_in, r.trans_in_kind, r.trans_in_dur, read.trans_in_kind, read.trans_in_dur);
    merge_transition(m, c.transition_out, r.trans_out_kind, r.trans_out_dur, read.trans_out_kind,
                     read.trans_out_dur);
    c.linked_audio_id.reset();
}

void write_clip(const Merge& m, ve_core::AudioClip& c, const FfiSaveClip& r, const FfiSaveClip& read) {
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

void write_clip(const Merge& m, ve_core::TextClip& c, const FfiSaveClip& r, const FfiSaveClip& read) {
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
    m.f32(c.opacity, r.opacity, read.opacity);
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

// Where each media record's item went: the pool key under the record's id as
// written, and under its upper-cased id (the first record of that spelling).
struct MediaIds {
    std::unordered_map<std::string, std::string> exact;
    std::unordered_map<std::string, std::string> folded;
};

// A clip record's media id in the spelling the pool now holds.
std::string stored_media_id(const MediaIds& media_ids, const std::string& rec, const std::string* existing) {
    if (auto it = media_ids.exact.find(rec); it != media_ids.exact.end()) return it->second;
    const std::string upper = ascii_upper(rec);
    if (auto it = media_ids.folded.find(upper); it != media_ids.folded.end()) return it->second;
    if (existing != nullptr && ascii_upper(*existing) == upper) return *existing;
    return rec;
}

enum class ClipKind { Video, Audio, Text };

ClipKind kind_of(const FfiSaveClip& r) {
    if (r.kind == "audio") return ClipKind::Audio;
    if (r.kind == "text") return ClipKind::Text;
    return ClipKind::Video;
}

// What reading a stored clip gives, its media taken from the pool it was stored with.
FfiSaveClip clip_record(const ve_core::VideoClip& c, const ve_core::MediaPool& pool) {
    const auto it = pool.find(c.media_id);
    return video_clip_record(c, it == pool.end() ? nullptr : &it->second);
}
FfiSaveClip clip_record(const ve_core::AudioClip& c, const ve_core::MediaPool&) { return audio_clip_record(c); }
FfiSaveClip clip_record(const ve_core::TextClip& c, const ve_core::MediaPool&) { return text_clip_record(c); }

// A record that matches nothing starts from its kind's constructor.
template <class Clip>
Clip new_clip(const FfiSaveClip& r) {
    const double start = finite_or_zero(r.start);
    const double duration = finite_or_zero(r.duration);
    if constexpr (std::is_same_v<Clip, ve_core::TextClip>) {
        return ve_core::TextClip::make(r.track, r.text.value_or("Text"), start, duration);
    } else {
        return Clip::make({}, r.track, start, duration);
    }
}

// The clips of one kind: each record takes the first stored clip of its id not yet
// taken, or makes a new one.
template <class Clip>
class ClipPlacer {
public:
    ClipPlacer(const std::vector<Clip>& stored, const ve_core::MediaPool& stored_media)
        : stored_(stored), stored_media_(stored_media),
          candidates_(stored, [](const Clip& c) -> const std::string& { return c.id; }), out_(stored.size()) {}

    // Places the clip of `r` and answers the id it carries.
    std::string place(const FfiSaveClip& r, const MediaIds& media_ids) {
        const auto taken = candidates_.take(ascii_upper(r.id));
        const Merge m{taken.has_value()};
        Clip c;
        FfiSaveClip read;
        if (taken) {
            c = stored_[*taken];
            read = clip_record(c, stored_media_);
        } else {
            c = new_clip<Clip>(r);
            c.id = r.id;
        }
        if constexpr (!std::is_same_v<Clip, ve_core::TextClip>) {
            c.media_id = stored_media_id(media_ids, r.media_id, taken ? &c.media_id : nullptr);
        }
        c.track_index = r.track;
        write_clip(m, c, r, read);
        std::string id = c.id;
        out_.add(taken, std::move(c));
        return id;
    }

    std::vector<Clip> take() { return out_.take(); }

private:
    const std::vector<Clip>& stored_;
    const ve_core::MediaPool& stored_media_;
    Candidates candidates_;
    KeptOrder<Clip> out_;
};

ve_core::MediaPool write_media(const ve_core::MediaPool& pool, const Seq<FfiSaveMedia>& records,
                               MediaIds& media_ids) {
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
        media_ids.exact.insert_or_assign(r.id, item.id);
        media_ids.folded.emplace(upper, item.id);
        std::string key = item.id;
        out.insert_or_assign(std::move(key), std::move(item));
    }
    return out;
}

std::vector<ve_core::Marker> write_markers(const std::vector<ve_core::Marker>& markers,
                                           const Seq<FfiMarker>& records) {
    Candidates candidates(markers, [](const ve_core::Marker& mk) -> const std::string& { return mk.id; });
    KeptOrder<ve_core::Marker> out(markers.size());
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
        out.add(taken, std::move(mk));
    }
    return out.take();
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

    MediaIds media_ids;
    const ve_core::MediaPool stored_media = std::move(project.media_pool);
    project.media_pool = write_media(stored_media, timeline.media, media_ids);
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

    ClipPlacer<ve_core::VideoClip> video(s.video_clips, stored_media);
    ClipPlacer<ve_core::AudioClip> audio(s.audio_clips, stored_media);
    ClipPlacer<ve_core::TextClip> text(s.text_clips, stored_media);
    // The id each record's clip carries now, for the link groups.
    std::vector<std::string> final_ids;
    final_ids.reserve(timeline.clips.size());
    for (const auto& r : timeline.clips) {
        switch (kind_of(r)) {
            case ClipKind::Video: final_ids.push_back(video.place(r, media_ids)); break;
            case ClipKind::Audio: final_ids.push_back(audio.place(r, media_ids)); break;
            case ClipKind::Text: final_ids.push_back(text.place(r, media_ids)); break;
        }
    }
    s.video_clips = video.take();
    s.audio_clips = audio.take();
    s.text_clips = text.take();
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
