// The editor's timeline record written back into the project.
//
// The record is poorer than the model, and the editor saves after every edit, so
// rebuilding each element from its record would wipe what only the engine's own
// tools write (keyframes, effects, groups, masks, probe data, ...). Each record
// therefore starts from the element it names, and a field is written only when
// the record's value differs from the base: the timeline its application last read
// or saved. What collaborators or the assistant changed since then is not in the
// record's differences and stays. Without a base, what reading the element gives
// stands in for it.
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
#include "ve_ffi/collab_hooks.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace ve_ffi {

namespace {

using detail::ascii_upper;

// The not-yet-taken elements of one kind under their upper-cased ids, each id's
// candidates in list order.
class Candidates {
public:
    Candidates() = default;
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

    bool contains(const std::string& upper_id) const { return by_id_.contains(upper_id); }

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

    // Stored elements no record took, for which `keep(i)` holds, stay in their places.
    template <class Keep>
    void keep_untaken(const std::vector<T>& stored, Keep keep) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i] && keep(stored[i])) slots_[i] = stored[i];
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

// The elements of one kind in the base, found by upper-cased id in list order. With
// no base, nothing was seen.
template <class Rec>
class BaseList {
public:
    explicit BaseList(const Seq<Rec>* records) : records_(records) {
        if (records_ != nullptr) candidates_ = Candidates(*records_, [](const Rec& r) -> const std::string& { return r.id; });
    }

    // The first base element of this id not yet taken, taken now.
    const Rec* take(const std::string& upper_id) {
        if (records_ == nullptr) return nullptr;
        const auto at = candidates_.take(upper_id);
        return at ? &(*records_)[*at] : nullptr;
    }
    std::size_t index_of(const Rec* taken) const { return static_cast<std::size_t>(taken - records_->data()); }

    // Whether the base holds an element of this id: one the record leaves out was
    // removed by this caller; one the base never had, it never saw.
    bool seen(std::string_view id) const { return records_ != nullptr && candidates_.contains(ascii_upper(id)); }

private:
    const Seq<Rec>* records_;
    Candidates candidates_;
};

// How one record's fields reach its element. Non-finite numbers never enter the
// model: a matched element keeps its value, a new one its constructor's. A field
// whose record value equals the reference (the base's, or what the element reads
// as) keeps the model's value, which may be a collaborator's newer one or finer
// than the boundary can say.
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

    // Places the clip of `r` (`base`: its element in the base, if any) and answers the
    // id it carries; none when the clip was removed from the document since the base
    // and the record leaves it as the base had it.
    std::optional<std::string> place(const FfiSaveClip& r, const std::string& upper_id, const FfiSaveClip* base,
                                     const MediaIds& media_ids) {
        const auto taken = candidates_.take(upper_id);
        if (!taken && base != nullptr && r == *base) return std::nullopt;
        Clip c;
        FfiSaveClip read;
        const FfiSaveClip* ref = &read;
        if (taken) {
            c = stored_[*taken];
            if (base != nullptr) {
                ref = base;
            } else {
                read = clip_record(c, stored_media_);
            }
        } else {
            c = new_clip<Clip>(r);
            c.id = r.id;
        }
        const Merge m{taken.has_value()};
        if constexpr (!std::is_same_v<Clip, ve_core::TextClip>) {
            if (!m.matched || !detail::ascii_iequal(r.media_id, ref->media_id)) {
                c.media_id = stored_media_id(media_ids, r.media_id, taken ? &c.media_id : nullptr);
            }
        }
        if (!m.matched || r.track != ref->track) c.track_index = r.track;
        // Every clip a save leaves behind lies on a track the boundary can name.
        c.track_index = std::min<std::uint64_t>(c.track_index, ve_core::max_track_index);
        write_clip(m, c, r, *ref);
        std::string id = c.id;
        out_.add(taken, std::move(c));
        return id;
    }

    // The clips in their new order. A stored clip no record names is kept unless the
    // base had it: then its application removed it, otherwise it never saw it.
    std::vector<Clip> take(const BaseList<FfiSaveClip>& base) {
        out_.keep_untaken(stored_, [&](const Clip& c) { return !base.seen(c.id); });
        return out_.take();
    }

private:
    const std::vector<Clip>& stored_;
    const ve_core::MediaPool& stored_media_;
    Candidates candidates_;
    KeptOrder<Clip> out_;
};

// Whether `path`, which a matched item's record carries, is the copy of its file that
// this machine received from collaborators: that path is this machine's alone, and
// the item keeps the one it stores.
bool received_copy_path(const ve_core::MediaItem& stored, std::string_view path) {
    if (is_received_media_path(path)) return true;
    const auto received = received_media_for(stored);
    return received && *received == path;
}

ve_core::MediaPool write_media(const ve_core::MediaPool& pool, const Seq<FfiSaveMedia>& records,
                               BaseList<FfiSaveMedia>& base, MediaIds& media_ids) {
    std::vector<const ve_core::MediaItem*> items;
    items.reserve(pool.size());
    for (const auto& entry : pool) items.push_back(&entry.second);
    Candidates candidates(items, [](const ve_core::MediaItem* item) -> const std::string& { return item->id; });
    std::vector<bool> taken_items(items.size());

    ve_core::MediaPool out;
    for (const auto& r : records) {
        const std::string upper = ascii_upper(r.id);
        const auto taken = candidates.take(upper);
        const FfiSaveMedia* seen = base.take(upper);
        if (!taken && seen != nullptr && r == *seen) continue;
        const Merge m{taken.has_value()};
        ve_core::MediaItem item;
        if (taken) {
            taken_items[*taken] = true;
            const ve_core::MediaItem& old = *items[*taken];
            FfiSaveMedia read;
            const FfiSaveMedia* ref = seen;
            if (ref == nullptr) {
                read = media_to_save_media(old);
                ref = &read;
            }
            item = old;
            // Probe data describes the stored file: a record naming another drops it.
            if (r.path != ref->path && r.path != ve_core::utf8::lossy(old.path) && !received_copy_path(old, r.path)) {
                ve_core::MediaItem fresh = ve_core::MediaItem::make(r.path);
                fresh.id = old.id;
                fresh.name = old.name;
                fresh.duration = old.duration;
                fresh.is_still = old.is_still;
                item = std::move(fresh);
            }
            m.value(item.name, r.name, ref->name);
            m.f64(item.duration, r.duration, ref->duration);
            if (r.kind != ref->kind) item.is_still = r.kind == "image";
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
    // An item no record names stays unless the base had it.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!taken_items[i] && !base.seen(items[i]->id)) out.try_emplace(items[i]->id, *items[i]);
    }
    return out;
}

std::vector<ve_core::Marker> write_markers(const std::vector<ve_core::Marker>& markers, const Seq<FfiMarker>& records,
                                           BaseList<FfiMarker>& base) {
    Candidates candidates(markers, [](const ve_core::Marker& mk) -> const std::string& { return mk.id; });
    KeptOrder<ve_core::Marker> out(markers.size());
    for (const auto& r : records) {
        const std::string upper = ascii_upper(r.id);
        const auto taken = candidates.take(upper);
        const FfiMarker* seen = base.take(upper);
        if (!taken && seen != nullptr && r == *seen) continue;
        const Merge m{taken.has_value()};
        ve_core::Marker mk;
        if (taken) {
            const ve_core::Marker& old = markers[*taken];
            FfiMarker read;
            const FfiMarker* ref = seen;
            if (ref == nullptr) {
                read = FfiMarker{old.id, old.time, old.name, marker_color_text(old.color)};
                ref = &read;
            }
            mk = old;
            m.f64(mk.time, r.time, ref->time);
            m.value(mk.name, r.name, ref->name);
            if (r.color != ref->color) mk.color = marker_color_from_text(r.color);
        } else {
            mk = ve_core::Marker::make(r.name, finite_or_zero(r.time));
            mk.id = r.id;
            mk.color = marker_color_from_text(r.color);
        }
        out.add(taken, std::move(mk));
    }
    out.keep_untaken(markers, [&](const ve_core::Marker& mk) { return !base.seen(mk.id); });
    return out.take();
}

void resize_tracks(std::vector<ve_core::Track>& tracks, std::size_t count, ve_core::Track (*make)(std::size_t)) {
    if (tracks.size() > count) tracks.resize(count);
    while (tracks.size() < count) tracks.push_back(make(tracks.size()));
}

// One more than the highest track the clips use (tracks beyond the bound count as
// the last one), or 1.
template <class... Lists>
std::size_t tracks_used(const Lists&... lists) {
    std::uint64_t highest = 0;
    auto scan = [&](const auto& clips) {
        for (const auto& c : clips) highest = std::max<std::uint64_t>(highest, c.track_index);
    };
    (scan(lists), ...);
    return static_cast<std::size_t>(std::min<std::uint64_t>(highest, ve_core::max_track_index)) + 1;
}

// Each clip record's partner in its link group, by record index: the group's other
// member when it has one of each role (a later clip in the same role replaces an
// earlier one).
std::vector<std::optional<std::size_t>> link_partners(const Seq<FfiSaveClip>& clips) {
    struct Members {
        std::optional<std::size_t> video;
        std::optional<std::size_t> audio;
    };
    std::vector<std::optional<std::size_t>> out(clips.size());
    std::unordered_map<std::string_view, Members> groups;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& r = clips[i];
        if (!r.link_id) continue;
        auto& g = groups[*r.link_id];
        (kind_of(r) == ClipKind::Audio ? g.audio : g.video) = i;
    }
    for (const auto& [text, g] : groups) {
        if (!g.video || !g.audio) continue;
        out[*g.video] = *g.audio;
        out[*g.audio] = *g.video;
    }
    return out;
}

}  // namespace

ve_core::expected<void, FfiError> apply_timeline(ve_core::Project& project, const FfiTimeline& timeline,
                                                 const FfiTimeline* base) {
    for (const auto& r : timeline.clips) {
        if (r.track > ve_core::max_track_index) {
            return ve_core::unexpected(FfiError::parse(fmt::format("track {} of clip '{}' is out of range (0 to {})",
                                                                   r.track, r.id, ve_core::max_track_index)));
        }
    }

    MediaIds media_ids;
    BaseList<FfiSaveMedia> base_media(base ? &base->media : nullptr);
    const ve_core::MediaPool stored_media = std::move(project.media_pool);
    project.media_pool = write_media(stored_media, timeline.media, base_media, media_ids);
    if (project.active_sequence_index >= project.sequences.size()) return {};

    ve_core::Sequence& s = project.sequences[project.active_sequence_index];
    if (std::isfinite(timeline.frame_rate) && !(base && timeline.frame_rate == base->frame_rate)) {
        s.frame_rate = timeline.frame_rate;
    }
    if (!(base && timeline.width == base->width)) s.resolution.first = timeline.width;
    if (!(base && timeline.height == base->height)) s.resolution.second = timeline.height;

    BaseList<FfiSaveClip> base_clips(base ? &base->clips : nullptr);
    ClipPlacer<ve_core::VideoClip> video(s.video_clips, stored_media);
    ClipPlacer<ve_core::AudioClip> audio(s.audio_clips, stored_media);
    ClipPlacer<ve_core::TextClip> text(s.text_clips, stored_media);
    // The id each record's clip carries now (none when it is not placed), and its
    // element in the base, for the link groups.
    std::vector<std::optional<std::string>> final_ids;
    std::vector<std::optional<std::size_t>> base_at;
    final_ids.reserve(timeline.clips.size());
    base_at.reserve(timeline.clips.size());
    for (const auto& r : timeline.clips) {
        const std::string upper = ascii_upper(r.id);
        const FfiSaveClip* seen = base_clips.take(upper);
        base_at.push_back(seen ? std::optional(base_clips.index_of(seen)) : std::nullopt);
        switch (kind_of(r)) {
            case ClipKind::Video: final_ids.push_back(video.place(r, upper, seen, media_ids)); break;
            case ClipKind::Audio: final_ids.push_back(audio.place(r, upper, seen, media_ids)); break;
            case ClipKind::Text: final_ids.push_back(text.place(r, upper, seen, media_ids)); break;
        }
    }
    s.video_clips = video.take(base_clips);
    s.audio_clips = audio.take(base_clips);
    s.text_clips = text.take(base_clips);
    BaseList<FfiMarker> base_markers(base ? &base->markers : nullptr);
    s.markers = write_markers(s.markers, timeline.markers, base_markers);

    // Tracks follow the clips the sequence now holds, collaborators' included.
    resize_tracks(s.video_tracks, tracks_used(s.video_clips, s.text_clips), &ve_core::Track::new_video);
    resize_tracks(s.audio_tracks, tracks_used(s.audio_clips), &ve_core::Track::new_audio);

    // Links: a clip whose partner in the record is the one it had in the base keeps
    // the document's link; every other placed clip takes the record's.
    const auto partners = link_partners(timeline.clips);
    std::vector<std::optional<std::size_t>> base_partners;
    if (base) base_partners = link_partners(base->clips);
    std::unordered_map<std::string_view, std::size_t> first_video;
    std::unordered_map<std::string_view, std::size_t> first_audio;
    bool indexed = false;
    for (std::size_t i = 0; i < timeline.clips.size(); ++i) {
        const auto& r = timeline.clips[i];
        if (!final_ids[i] || kind_of(r) == ClipKind::Text) continue;
        const auto& partner = partners[i];
        if (base_at[i]) {
            const auto& had = base_partners[*base_at[i]];
            if (had.has_value() == partner.has_value() &&
                (!had || detail::ascii_iequal(base->clips[*had].id, timeline.clips[*partner].id))) {
                continue;
            }
        }
        if (!indexed) {
            for (std::size_t k = 0; k < s.video_clips.size(); ++k) first_video.try_emplace(s.video_clips[k].id, k);
            for (std::size_t k = 0; k < s.audio_clips.size(); ++k) first_audio.try_emplace(s.audio_clips[k].id, k);
            indexed = true;
        }
        std::optional<std::string> linked;
        if (partner && final_ids[*partner]) linked = *final_ids[*partner];
        if (kind_of(r) == ClipKind::Audio) {
            if (auto a = first_audio.find(*final_ids[i]); a != first_audio.end()) {
                s.audio_clips[a->second].linked_video_id = std::move(linked);
            }
        } else if (auto v = first_video.find(*final_ids[i]); v != first_video.end()) {
            s.video_clips[v->second].linked_audio_id = std::move(linked);
        }
    }
    return {};
}

}  // namespace ve_ffi
