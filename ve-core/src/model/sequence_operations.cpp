/*
 * Edits and queries a sequence held in memory. Clips, markers and groups live in plain vectors and
 * are found by a linear search on their id, so returned pointers lead into those vectors and
 * become invalid when the vector grows or loses elements. Adding a marker keeps the markers in
 * time order, while clips stay in insertion order and are ordered by track only when queried. The
 * time queries treat a clip as covering its start but not its end.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "ve_core/sequence.hpp"

namespace ve_core {

namespace {

template <class T>
T* find_by_id(std::vector<T>& items, std::string_view id) {
    // Stops at the first match, so with duplicate ids the later elements can't be reached this
    // way.
    auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

template <class T>
const T* find_by_id(const std::vector<T>& items, std::string_view id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

template <class T>
void remove_by_id(std::vector<T>& items, std::string_view id) {
    // Removes every element with this id and does nothing if there is none. Survivors are shifted
    // while ids are still being compared, so id must not be a view into an element of the same
    // list.
    std::erase_if(items, [&](const T& item) { return item.id == id; });
}

template <class T>
double latest_end(double end, const std::vector<T>& clips) {
    // fmax keeps the other operand when one is NaN.
    for (const T& c : clips) end = std::fmax(end, c.timeline_start + c.timeline_duration);
    return end;
}

}  // namespace

void Sequence::push_video_clip(VideoClip clip) { video_clips.push_back(std::move(clip)); }
void Sequence::push_audio_clip(AudioClip clip) { audio_clips.push_back(std::move(clip)); }
void Sequence::push_text_clip(TextClip clip) { text_clips.push_back(std::move(clip)); }
void Sequence::push_group(ClipGroup group) { groups.push_back(std::move(group)); }

void Sequence::add_marker(Marker m) {
    markers.push_back(std::move(m));
    // Sorts the whole list, not just the new entry. Being stable, it puts a new marker after
    // existing ones with the same time. A time changed through marker_mut is not re-sorted until
    // the next call here.
    std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.time < b.time; });
}

VideoClip* Sequence::video_clip_mut(std::string_view id) { return find_by_id(video_clips, id); }
TextClip* Sequence::text_clip_mut(std::string_view id) { return find_by_id(text_clips, id); }
const Marker* Sequence::marker(std::string_view id) const { return find_by_id(markers, id); }
Marker* Sequence::marker_mut(std::string_view id) { return find_by_id(markers, id); }
const ClipGroup* Sequence::group(std::string_view id) const { return find_by_id(groups, id); }

void Sequence::remove_video_clip(std::string_view id) { remove_by_id(video_clips, id); }
void Sequence::remove_audio_clip(std::string_view id) { remove_by_id(audio_clips, id); }
void Sequence::remove_text_clip(std::string_view id) { remove_by_id(text_clips, id); }
void Sequence::remove_marker(std::string_view id) { remove_by_id(markers, id); }

// Clears the link on member clips first and deletes the group last, because the member ids are
// read from the group itself. An unknown group id does nothing.
void Sequence::ungroup(std::string_view id) {
    const ClipGroup* g = group(id);
    if (g == nullptr) return;
    for (const std::string& clip_id : g->video_clip_ids) {
        // A group may list a clip that is no longer in the sequence; such ids are skipped.
        if (VideoClip* c = find_by_id(video_clips, clip_id)) c->group_id.reset();
    }
    for (const std::string& clip_id : g->audio_clip_ids) {
        if (AudioClip* c = find_by_id(audio_clips, clip_id)) c->group_id.reset();
    }
    // `g` points into `groups`; copy the id before the list changes.
    const std::string group_id(id);
    remove_by_id(groups, group_id);
}

// Only adds tracks, never removes them. Each new track gets the list's current size as its
// argument: with one video track and a count of 3, the calls are new_video(1) and new_video(2).
void Sequence::ensure_tracks(std::size_t video_count, std::size_t audio_count) {
    while (video_tracks.size() < video_count) video_tracks.push_back(Track::new_video(video_tracks.size()));
    while (audio_tracks.size() < audio_count) audio_tracks.push_back(Track::new_audio(audio_tracks.size()));
}

double Sequence::duration() const {
    // Starting from zero makes an empty sequence last 0 and keeps the result from going negative.
    // A clip starting at 2 and lasting 3 raises the end to 5.
    double end = 0.0;
    end = latest_end(end, video_clips);
    end = latest_end(end, audio_clips);
    end = latest_end(end, text_clips);
    return end;
}

std::vector<const VideoClip*> Sequence::video_clips_at(double time) const {
    std::vector<const VideoClip*> visible;
    for (const VideoClip& c : video_clips) {
        // Half-open test: a clip from 2 to 5 is found at 2 but not at 5, so a clip that starts at
        // 5 takes over without overlap. Written as a negation, it also skips the clip when a NaN
        // is involved.
        if (!(c.timeline_start <= time && time < c.timeline_start + c.timeline_duration)) continue;
        // The bounds check comes first because a clip may name a track that isn't in the list;
        // such a clip counts as not muted.
        if (c.track_index < video_tracks.size() && video_tracks[c.track_index].is_muted) continue;
        visible.push_back(&c);
    }
    // Lowest track index first; clips on the same track keep their order in the list.
    std::stable_sort(visible.begin(), visible.end(),
                     [](const VideoClip* a, const VideoClip* b) { return a->track_index < b->track_index; });
    return visible;
}

const VideoClip* Sequence::top_video_clip_at(double time) const {
    // The smallest track index wins; among equals the earliest in the list, as
    // the stable sort of video_clips_at would give.
    const VideoClip* top = nullptr;
    for (const VideoClip& c : video_clips) {
        if (!(c.timeline_start <= time && time < c.timeline_start + c.timeline_duration)) continue;
        if (c.track_index < video_tracks.size() && video_tracks[c.track_index].is_muted) continue;
        // The strict comparison lets an earlier clip keep its place on a tie. The result stays
        // null when no clip qualifies.
        if (top == nullptr || c.track_index < top->track_index) top = &c;
    }
    return top;
}

}  // namespace ve_core
