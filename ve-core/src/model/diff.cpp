/*
 * Compares two projects and produces a list of changes in a fixed order. Sequences are paired by
 * position, while clips, tracks, markers and effects inside them are paired by id. A shared walk
 * over two lists reports additions, then removals, then hands matched pairs to a comparison for
 * their type. All steps append to one output vector, so the order of the calls is the order of the
 * result. Media pools are compared last.
 */
#include "ve_core/diff.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <functional>

#include <fmt/format.h>

#include "ve_core/model_debug_names.hpp"

namespace ve_core {

namespace {

// NaN on either side never counts: the difference is NaN and the test fails.
bool changed(double a, double b) { return std::fabs(a - b) > 0.001; }
// Keeps float values in float arithmetic with a float limit instead of widening them. A move from
// 1.0 to 1.0005 does not count, one from 1.0 to 1.01 does.
bool changed(float a, float b) { return std::fabs(a - b) > 0.001f; }

// Where each id of a list stands: its last item, which stands for the id when
// it is held twice. An open-addressing table of item indexes: one allocation per
// list, where a node map would allocate per item.
template <class T>
class IdIndex {
public:
    // Keeps a reference to the list, so the list must outlive the index and must not change while
    // the index is in use.
    explicit IdIndex(const std::vector<T>& items) : items_(items), standing(items.size(), false) {
        // The capacity is a power of two so that a mask can replace the division, and at least
        // twice the item count so that half the slots or more stay empty. 4 items get 8 slots; 5
        // items need at least 10 and get 16.
        std::size_t capacity = 8;
        while (capacity < items.size() * 2) capacity <<= 1;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string_view id = items[i].id;
            const std::size_t h = std::hash<std::string_view>{}(id);
            std::size_t at = h & mask_;
            for (;;) {
                Slot& slot = slots_[at];
                // An empty slot ends the probe: the id has not been seen before, so it is entered
                // here.
                if (slot.position == 0) {
                    slot = Slot{h, i + 1};
                    break;
                }
                // The stored hash is compared first to avoid most string comparisons; the id
                // itself must still match, since different ids can share a hash.
                if (slot.hash == h && items[slot.position - 1].id == id) {
                    slot.position = i + 1;  // the later item stands for the id
                    break;
                }
                // The slot belongs to another id, so try the next one, wrapping to 0 at the end of
                // the table.
                at = (at + 1) & mask_;
            }
        }
        // Done only after all insertions, because a later item can still take over a slot. For ids
        // a, b, a the flags end up false, true, true.
        for (const Slot& slot : slots_) {
            if (slot.position != 0) standing[slot.position - 1] = true;
        }
    }

    // Cannot clash with a real index, as no list can hold that many items.
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The standing item's index, or `none`.
    std::size_t find(std::string_view id) const {
        const std::size_t h = std::hash<std::string_view>{}(id);
        // The loop needs no bound: the table always has empty slots, so a search for a missing id
        // reaches one and stops. An empty list has 8 empty slots and stops at once.
        for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.position == 0) return none;
            if (slot.hash == h && items_[slot.position - 1].id == id) return slot.position - 1;
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::size_t position = 0;  // index + 1; 0 marks an empty slot
    };
    const std::vector<T>& items_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;

public:
    // One flag per item, true where the item stands for its id. Loops over a list check it to
    // handle a repeated id once.
    std::vector<bool> standing;
};

// Added items in the order of the new list, then removed items and matched
// pairs in the order of the old list, each id once.
template <class T, class Added, class Removed, class Matched>
void walk_by_id(const std::vector<T>& olds, const std::vector<T>& news, Added added, Removed removed,
                Matched matched) {
    // For example, old ids a, b, c and new ids c, d, a give added d, removed b, then the pairs a
    // and c. A change of order alone is not reported.
    const IdIndex<T> old_index(olds);
    const IdIndex<T> new_index(news);
    for (std::size_t i = 0; i < news.size(); ++i) {
        if (new_index.standing[i] && old_index.find(news[i].id) == IdIndex<T>::none) added(news[i]);
    }
    // Pairs are held back here so that all removals come out before the first matched pair. The
    // pointers lead into the new list; an entry stays null for a removed item or an earlier
    // duplicate.
    std::vector<const T*> partner(olds.size(), nullptr);
    for (std::size_t i = 0; i < olds.size(); ++i) {
        if (!old_index.standing[i]) continue;
        const std::size_t j = new_index.find(olds[i].id);
        if (j == IdIndex<T>::none) {
            removed(olds[i]);
        } else {
            partner[i] = &news[j];
        }
    }
    for (std::size_t i = 0; i < olds.size(); ++i) {
        if (partner[i] != nullptr) matched(olds[i], *partner[i]);
    }
}

// Compares effects by id only and reports additions in new-list order, then removals in old-list
// order. Changes within an effect that keeps its id produce no entry.
void diff_effects(const std::string& clip_id, const std::vector<Effect>& olds, const std::vector<Effect>& news,
                  std::vector<Change>& out) {
    // Most matched clips keep their effects as they were; skip the index then.
    if (olds.size() == news.size()) {
        bool same_ids = true;
        for (std::size_t i = 0; i < olds.size() && same_ids; ++i) same_ids = olds[i].id == news[i].id;
        // The same ids in the same places mean nothing was added or removed, so the full
        // comparison would give the same empty result.
        if (same_ids) return;
    }
    const IdIndex<Effect> old_index(olds);
    const IdIndex<Effect> new_index(news);
    for (std::size_t i = 0; i < news.size(); ++i) {
        if (new_index.standing[i] && old_index.find(news[i].id) == IdIndex<Effect>::none) {
            out.push_back(Change{Change::EffectAdded{clip_id, effect_type_debug_name(news[i].effect_type)}});
        }
    }
    for (std::size_t i = 0; i < olds.size(); ++i) {
        if (old_index.standing[i] && new_index.find(olds[i].id) == IdIndex<Effect>::none) {
            out.push_back(Change{Change::EffectRemoved{clip_id, effect_type_debug_name(olds[i].effect_type)}});
        }
    }
}

// Shared by video and audio pairs. A new track and a new start time are reported together as one
// move, while a new duration is a separate entry, so one clip can yield both. The two clips have
// the same id, so taking it from the old one is enough.
template <class Clip>
void diff_placement(const Clip& o, const Clip& n, std::vector<Change>& out) {
    if (o.track_index != n.track_index || changed(o.timeline_start, n.timeline_start)) {
        out.push_back(Change{Change::ClipMoved{o.track_index, o.timeline_start, n.track_index, n.timeline_start, o.id}});
    }
    if (changed(o.timeline_duration, n.timeline_duration)) {
        out.push_back(Change{Change::ClipTrimmed{o.timeline_duration, n.timeline_duration, o.id}});
    }
}

void diff_transform(const VideoClip& o, const VideoClip& n, std::vector<Change>& out) {
    struct Field {
        const char* name;
        float Transform::*member;
    };
    // The order of the rows is the order in which transform changes are reported. A float member
    // of Transform is compared only if it has a row here.
    static constexpr Field fields[] = {
        {"scale_x", &Transform::scale_x},       {"scale_y", &Transform::scale_y},
        {"position_x", &Transform::position_x}, {"position_y", &Transform::position_y},
        {"rotation", &Transform::rotation},     {"opacity", &Transform::opacity},
    };
    for (const Field& f : fields) {
        const float a = o.transform.*f.member;
        const float b = n.transform.*f.member;
        if (changed(a, b)) {
            // The change carries its values as text, so they are formatted here with two decimals:
            // 0.5 becomes "0.50".
            out.push_back(Change{Change::TransformChanged{o.id, f.name, fmt::format("{:.2f}", a), fmt::format("{:.2f}", b)}});
        }
    }
}

// The calls run in reporting order: placement, speed, transform, the transition at each edge, then
// effects. A clip with several edits gives several entries, all with its id.
void diff_video_pair(const VideoClip& o, const VideoClip& n, std::vector<Change>& out) {
    diff_placement(o, n, out);
    if (changed(o.speed, n.speed)) out.push_back(Change{Change::SpeedChanged{o.speed, n.speed, o.id}});
    diff_transform(o, n, out);
    diff_transition(o.id, "in", o.transition_in, n.transition_in, out);
    diff_transition(o.id, "out", o.transition_out, n.transition_out, out);
    diff_effects(o.id, o.effects, n.effects, out);
}

// Covers placement, volume, pan and mute; differences in other audio fields, such as fades, give
// no entry.
void diff_audio_pair(const AudioClip& o, const AudioClip& n, std::vector<Change>& out) {
    diff_placement(o, n, out);
    if (changed(o.volume, n.volume)) out.push_back(Change{Change::VolumeChanged{o.volume, n.volume, o.id}});
    if (changed(o.pan, n.pan)) out.push_back(Change{Change::PanChanged{o.pan, n.pan, o.id}});
    if (o.is_muted != n.is_muted) out.push_back(Change{Change::MuteChanged{n.is_muted, o.id}});
}

void diff_media(const MediaPool& olds, const MediaPool& news, std::vector<Change>& out) {
    // Both pools are ordered by id, so each side is walked in key order.
    for (const auto& [id, item] : news) {
        // Presence is decided by id but the entry carries the name. An item held by both pools is
        // not compared further.
        if (!olds.contains(id)) out.push_back(Change{Change::MediaAdded{item.name}});
    }
    for (const auto& [id, item] : olds) {
        if (!news.contains(id)) out.push_back(Change{Change::MediaRemoved{item.name}});
    }
}

}  // namespace

void diff_transition(std::string_view clip_id, std::string_view edge, const std::optional<Transition>& old_t,
                     const std::optional<Transition>& new_t, std::vector<Change>& out) {
    if (!old_t && !new_t) return;
    // Only the type is compared, so two transitions of the same type count as equal whatever their
    // other fields hold.
    if (old_t && new_t && old_t->transition_type == new_t->transition_type) return;
    Change::TransitionChanged c;
    // A side without a transition stays unset, which Change::text prints as "none".
    if (old_t) c.old_transition = std::string(transition_kind_debug_name(old_t->transition_type));
    if (new_t) c.new_transition = std::string(transition_kind_debug_name(new_t->transition_type));
    c.clip_id = std::string(clip_id);
    c.edge = std::string(edge);
    out.push_back(Change{std::move(c)});
}

// The entries carry the kind given by the caller, not the one stored in the track, so each list
// must be passed with its matching kind. Matched tracks are ignored, so a rename gives no entry.
void diff_tracks(const std::vector<Track>& old_tracks, const std::vector<Track>& new_tracks, TrackKind kind,
                 std::vector<Change>& out) {
    walk_by_id(
        old_tracks, new_tracks, [&](const Track& t) { out.push_back(Change{Change::TrackAdded{kind, t.name}}); },
        [&](const Track& t) { out.push_back(Change{Change::TrackRemoved{kind, t.name}}); },
        [](const Track&, const Track&) {});
}

// Reports video clips, audio clips, text clips, video tracks, audio tracks and markers, in that
// order. Each list finishes its additions, removals and pairs before the next begins.
void diff_sequence(const Sequence& old_seq, const Sequence& new_seq, std::vector<Change>& out) {
    walk_by_id(
        old_seq.video_clips, new_seq.video_clips,
        [&](const VideoClip& c) {
            out.push_back(Change{Change::VideoClipAdded{c.track_index, c.timeline_start, c.timeline_duration, c.id}});
        },
        [&](const VideoClip& c) {
            out.push_back(Change{Change::VideoClipRemoved{c.track_index, c.timeline_start, c.id}});
        },
        [&](const VideoClip& o, const VideoClip& n) { diff_video_pair(o, n, out); });
    walk_by_id(
        old_seq.audio_clips, new_seq.audio_clips,
        [&](const AudioClip& c) {
            out.push_back(Change{Change::AudioClipAdded{c.track_index, c.timeline_start, c.timeline_duration, c.id}});
        },
        [&](const AudioClip& c) {
            out.push_back(Change{Change::AudioClipRemoved{c.track_index, c.timeline_start, c.id}});
        },
        [&](const AudioClip& o, const AudioClip& n) { diff_audio_pair(o, n, out); });
    walk_by_id(
        old_seq.text_clips, new_seq.text_clips,
        [&](const TextClip& c) { out.push_back(Change{Change::TextClipAdded{c.track_index, c.timeline_start, c.id}}); },
        [&](const TextClip& c) {
            out.push_back(Change{Change::TextClipRemoved{c.track_index, c.timeline_start, c.id}});
        },
        [&](const TextClip& o, const TextClip& n) {
            // For a text clip found on both sides only the wording is compared, not its position
            // or style.
            if (o.text != n.text) out.push_back(Change{Change::TextChanged{o.id, o.text, n.text}});
        });
    diff_tracks(old_seq.video_tracks, new_seq.video_tracks, TrackKind::Video, out);
    diff_tracks(old_seq.audio_tracks, new_seq.audio_tracks, TrackKind::Audio, out);
    walk_by_id(
        old_seq.markers, new_seq.markers,
        [&](const Marker& m) { out.push_back(Change{Change::MarkerAdded{m.time, m.name}}); },
        [&](const Marker& m) { out.push_back(Change{Change::MarkerRemoved{m.time, m.name}}); },
        [](const Marker&, const Marker&) {});
}

std::vector<Change> diff_projects(const Project& old_project, const Project& new_project) {
    std::vector<Change> out;
    // Walks to the longer of the two lists. With 1 old and 3 new sequences, index 0 is compared
    // and indexes 1 and 2 are reported as new.
    const std::size_t count = std::max(old_project.sequences.size(), new_project.sequences.size());
    for (std::size_t i = 0; i < count; ++i) {
        const bool in_old = i < old_project.sequences.size();
        const bool in_new = i < new_project.sequences.size();
        if (in_old && in_new) {
            diff_sequence(old_project.sequences[i], new_project.sequences[i], out);
        } else if (in_old) {
            // A vanished sequence reports only its video clips, in list order.
            for (const VideoClip& c : old_project.sequences[i].video_clips) {
                out.push_back(Change{Change::VideoClipRemoved{c.track_index, c.timeline_start, c.id}});
            }
        } else {
            // A new sequence reports its video, then its audio clips, in list order.
            for (const VideoClip& c : new_project.sequences[i].video_clips) {
                out.push_back(Change{Change::VideoClipAdded{c.track_index, c.timeline_start, c.timeline_duration, c.id}});
            }
            for (const AudioClip& c : new_project.sequences[i].audio_clips) {
                out.push_back(Change{Change::AudioClipAdded{c.track_index, c.timeline_start, c.timeline_duration, c.id}});
            }
        }
    }
    // The media pool belongs to the project and not to a sequence, so it is compared once, after
    // the loop.
    diff_media(old_project.media_pool, new_project.media_pool, out);
    return out;
}

}  // namespace ve_core
