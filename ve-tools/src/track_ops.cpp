/*
 * Adds, removes, renames, flags and reorders the tracks of the active sequence. Clips refer to
 * their track by position, so an operation that shifts tracks also rewrites track_index in the
 * clips of that kind. Each one fetches the sequence, picks the video or audio lists through
 * lists_of, checks its indexes and only then edits in place. Inserting, removing and reordering
 * end with renumber, which ties default names to places.
 */
#include "ve_tools/track_ops.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_core/track_index.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::track_ops {
namespace {

// The tracks of one kind and the clips that index into them.
struct KindLists {
    // References into the sequence: edits reach it directly, and a KindLists must not outlive it.
    std::vector<ve_core::Track>& tracks;
    bool video;
    ve_core::Sequence& sequence;

    // f gets each index by reference, so the same walk serves both to inspect and to change clips.
    template <class F>
    void each_clip_track(F&& f) {
        if (video) {
            for (auto& c : sequence.video_clips) f(c.track_index);
        } else {
            for (auto& c : sequence.audio_clips) f(c.track_index);
        }
    }

    // Names count from one and indexes from zero: video index 0 is V1, audio index 2 is A3.
    std::string default_name(std::size_t index) const { return fmt::format("{}{}", video ? 'V' : 'A', index + 1); }

    ve_core::Track new_track(std::size_t index) const {
        return video ? ve_core::Track::new_video(index) : ve_core::Track::new_audio(index);
    }

    // Every track gets the default name of its place, except `kept`.
    void renumber(const ve_core::Track* kept = nullptr) {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            // Compares addresses, so kept has to point into the vector as it stands now.
            if (&tracks[i] != kept) tracks[i].name = default_name(i);
        }
    }
};

KindLists lists_of(ve_core::Sequence& s, TrackKind kind) {
    const bool video = kind == TrackKind::Video;
    // Both lists have the same type, so the conditional yields the sequence's own vector and not a
    // copy.
    return KindLists{video ? s.video_tracks : s.audio_tracks, video, s};
}

OpResult out_of_range() { return op_failure(track_index_out_of_range_text); }

}  // namespace

OpResult add_track(EditingContext& ctx, AddTrackParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    auto lists = lists_of(*s, p.kind);
    const std::size_t count = lists.tracks.size();
    // No position means the end, and so does one past it: with 3 tracks, 3 and 10 both append at
    // index 3.
    const std::uint64_t wanted = p.position.value_or(count);
    if (wanted < count) {
        const auto index = static_cast<std::size_t>(wanted);
        // Inserting shifts every later clip up one track: refuse rather than
        // push a clip past the last track index a project may hold.
        bool overflows = false;
        // Looks at the clips before anything changes, so a refusal leaves the sequence as it was.
        lists.each_clip_track([&](std::uint64_t& t) { overflows |= t >= index && t >= ve_core::max_track_index; });
        if (overflows) return out_of_range();
        ve_core::Track track = lists.new_track(index);
        const bool named = p.name.has_value();
        if (named) track.name = std::move(*p.name);
        lists.each_clip_track([&](std::uint64_t& t) {
            if (t >= index) ++t;
        });
        lists.tracks.insert(lists.tracks.begin() + static_cast<std::ptrdiff_t>(index), std::move(track));
        // The address is taken after the insert, which may have moved the tracks in memory.
        lists.renumber(named ? &lists.tracks[index] : nullptr);
        return output::TrackIndex{index};
    }
    // count becomes the new index, so a value equal to max_track_index is still allowed.
    if (count > ve_core::max_track_index) return out_of_range();
    ve_core::Track track = lists.new_track(count);
    if (p.name) track.name = std::move(*p.name);
    lists.tracks.push_back(std::move(track));
    return output::TrackIndex{count};
}

OpResult remove_track(EditingContext& ctx, RemoveTrackParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    auto lists = lists_of(*s, p.kind);
    const std::size_t count = lists.tracks.size();
    if (p.index >= count) return out_of_range();
    const std::uint64_t index = p.index;
    // Index 0 with fewer than two tracks means this is the only one, so no neighbour could take
    // its clips.
    if (!p.delete_clips && index == 0 && count < 2) return op_failure("Cannot remove last track with clips");

    if (p.delete_clips) {
        if (lists.video) {
            std::erase_if(s->video_clips, [&](const ve_core::VideoClip& c) { return c.track_index == index; });
        } else {
            std::erase_if(s->audio_clips, [&](const ve_core::AudioClip& c) { return c.track_index == index; });
        }
    }
    // Clips of the removed track land on the one before it (or, for track 0,
    // on the one that becomes first); later clips close the gap.
    lists.each_clip_track([&](std::uint64_t& t) {
        // Removing index 2 turns clip indexes 1, 2, 3, 4 into 1, 1, 2, 3. Removing index 0 leaves
        // its clips at 0.
        if (t == index && index > 0) {
            t = index - 1;
        } else if (t > index) {
            --t;
        }
    });
    lists.tracks.erase(lists.tracks.begin() + static_cast<std::ptrdiff_t>(index));
    lists.renumber();
    return output::Ok{};
}

OpResult rename_track(EditingContext& ctx, RenameTrackParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    auto lists = lists_of(*s, p.kind);
    if (p.index >= lists.tracks.size()) return out_of_range();
    lists.tracks[p.index].name = std::move(p.name);
    return output::Ok{};
}

OpResult set_track_state(EditingContext& ctx, SetTrackStateParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    auto lists = lists_of(*s, p.kind);
    if (p.index >= lists.tracks.size()) return out_of_range();
    auto& track = lists.tracks[p.index];
    if (p.muted) track.is_muted = *p.muted;
    if (p.locked) track.is_locked = *p.locked;
    return output::Ok{};
}

OpResult reorder_tracks(EditingContext& ctx, ReorderTracksParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    auto lists = lists_of(*s, p.kind);
    const std::size_t count = lists.tracks.size();
    if (p.from_index >= count || p.to_index >= count) return out_of_range();
    const std::uint64_t from = p.from_index;
    const std::uint64_t to = p.to_index;
    // Moving 1 to 3 turns clip indexes 1, 2, 3 into 3, 1, 2; moving 3 to 1 turns them into 2, 3,
    // 1. Indexes outside that span stay, and equal positions change nothing.
    lists.each_clip_track([&](std::uint64_t& t) {
        if (t == from) {
            t = to;
        } else if (from < to && from < t && t <= to) {
            --t;
        } else if (from > to && to <= t && t < from) {
            ++t;
        }
    });
    // Erasing first and inserting into the shortened list puts the track at exactly to, in step
    // with the clips. to is at most count - 1, the shortened size, so the insert position is
    // valid.
    ve_core::Track moved = std::move(lists.tracks[from]);
    lists.tracks.erase(lists.tracks.begin() + static_cast<std::ptrdiff_t>(from));
    lists.tracks.insert(lists.tracks.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    lists.renumber();
    return output::Ok{};
}

}  // namespace ve_tools::track_ops
