/*
 * Copies clips into the workspace clipboard, cuts them out of the active sequence and pastes them
 * back at a new time. Copy and cut share one fill step, which also records the earliest start
 * among the copied clips as the origin. Paste measures its shift from that origin, so the clips
 * keep their spacing. It builds and checks the new clips before adding them, and leaves the
 * clipboard as it was, so the same content can be pasted again.
 */
#include "ve_tools/clip_ops/clipboard.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clip_id_lookup.hpp"
#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::clip_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::clip_ops"); }

// The ids of the positions that have a kind, split by kind.
struct IdsByKind {
    // Views into the caller's id strings, so those strings must outlive this struct.
    std::vector<std::string_view> video;
    std::vector<std::string_view> audio;
};

IdsByKind ids_by_kind(const std::vector<std::string>& ids, const std::vector<ClipType>& types) {
    IdsByKind out;
    // Ids and types pair up by position, and the longer list is cut to the shorter: three ids with
    // two types use only the first two.
    const std::size_t used = std::min(ids.size(), types.size());
    for (std::size_t i = 0; i < used; ++i) {
        (types[i] == ClipType::Video ? out.video : out.audio).push_back(ids[i]);
    }
    return out;
}

// Fills the clipboard from the clips found, in the order of the ids; answers
// how many were copied.
std::uint64_t fill_clipboard(ve_core::Sequence& s, ve_core::Clipboard& clipboard, const std::vector<std::string>& ids,
                             const std::vector<ClipType>& types, const IdsByKind& by_kind) {
    // Old content goes even when none of the ids is found; the clipboard then ends up empty with
    // origin 0.
    clipboard.clear();
    const FirstClipById<ve_core::VideoClip> videos(s.video_clips, by_kind.video);
    const FirstClipById<ve_core::AudioClip> audios(s.audio_clips, by_kind.audio);
    const std::size_t used = std::min(ids.size(), types.size());
    // Empty until the first clip is found, so a start of 0 or below is not mistaken for "none
    // yet".
    std::optional<double> earliest;
    const auto note_start = [&](double start) {
        if (!earliest || start < *earliest) earliest = start;
    };
    for (std::size_t i = 0; i < used; ++i) {
        // Walks the ids again rather than the clip lists, so the clipboard follows the order of
        // the request. An id without a clip is skipped, and an id given twice is copied twice.
        if (types[i] == ClipType::Video) {
            if (const auto* c = videos.find(ids[i])) {
                clipboard.video_clips.push_back(*c);
                note_start(c->timeline_start);
            }
        } else if (const auto* c = audios.find(ids[i])) {
            clipboard.audio_clips.push_back(*c);
            note_start(c->timeline_start);
        }
    }
    clipboard.is_cut = false;
    // Clips starting at 7 and 4 give origin 4, whichever was listed first.
    clipboard.origin = earliest.value_or(0.0);
    return clipboard.video_clips.size() + clipboard.audio_clips.size();
}

// Builds a new clip through make and carries over only the fields named here. The source's id is
// not among them, and the track is the one asked for, not the source's. A field added to the clip
// type has to be added here too, or a paste loses it.
ve_core::VideoClip pasted(const ve_core::VideoClip& source, std::uint64_t track, double shift) {
    auto c = ve_core::VideoClip::make(source.media_id, track, source.timeline_start + shift, source.timeline_duration);
    c.source_in = source.source_in;
    c.source_out = source.source_out;
    c.source_duration = source.source_duration;
    c.speed = source.speed;
    c.transform = source.transform;
    c.transition_in = source.transition_in;
    c.transition_out = source.transition_out;
    c.keyframes = source.keyframes;
    c.effects = source.effects;
    return c;
}

// The audio counterpart, with fades, volume and pan in place of speed, transform and transitions.
ve_core::AudioClip pasted(const ve_core::AudioClip& source, std::uint64_t track, double shift) {
    auto c = ve_core::AudioClip::make(source.media_id, track, source.timeline_start + shift, source.timeline_duration);
    c.source_in = source.source_in;
    c.source_out = source.source_out;
    c.source_duration = source.source_duration;
    c.fade_in = source.fade_in;
    c.fade_out = source.fade_out;
    c.volume = source.volume;
    c.pan = source.pan;
    c.keyframes = source.keyframes;
    c.effects = source.effects;
    return c;
}

}  // namespace

OpResult copy_clips(EditingContext& ctx, CopyClipsParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    const auto copied = fill_clipboard(*s, ctx.workspace.clipboard, p.clip_ids, p.clip_types,
                                       ids_by_kind(p.clip_ids, p.clip_types));
    log().info("Copied {} clips to clipboard", copied);
    return output::Count{copied};
}

OpResult cut_clips(EditingContext& ctx, CutClipsParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    const IdsByKind by_kind = ids_by_kind(p.clip_ids, p.clip_types);
    auto& clipboard = ctx.workspace.clipboard;
    const auto copied = fill_clipboard(*s, clipboard, p.clip_ids, p.clip_types, by_kind);
    log().info("Copied {} clips to clipboard", copied);
    // Must follow the fill, which resets the flag to false.
    clipboard.is_cut = true;
    // One pass per list removes every clip with a cut id, as deleting the ids
    // one by one (links not followed) would.
    const ClipIdSet video_ids(by_kind.video);
    // Both sets view the ids in the parameters, not those inside the clips, so erasing clips
    // cannot invalidate them.
    const ClipIdSet audio_ids(by_kind.audio);
    if (!video_ids.empty()) {
        std::erase_if(s->video_clips, [&](const ve_core::VideoClip& c) { return video_ids.contains(c.id); });
    }
    if (!audio_ids.empty()) {
        std::erase_if(s->audio_clips, [&](const ve_core::AudioClip& c) { return audio_ids.contains(c.id); });
    }
    // Counts the ids in the request, whether or not a clip was found for each; the copied count
    // logged above covers found clips only.
    const auto count = static_cast<std::uint64_t>(p.clip_ids.size());
    log().info("Cut {} clips to clipboard", count);
    return output::Count{count};
}

OpResult paste_clips(EditingContext& ctx, PasteClipsParams&& p) {
    const auto& clipboard = ctx.workspace.clipboard;
    if (clipboard.video_clips.empty() && clipboard.audio_clips.empty() && clipboard.text_clips.empty()) {
        return op_failure("Clipboard is empty");
    }
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = check_track_index(p.track_index); !r) return ve_core::unexpected(std::move(r.error()));

    // With origin 4 and a paste at 10 the shift is 6, so clips at 4 and 7 land at 10 and 13.
    const double shift = p.timeline_start - clipboard.origin;
    std::vector<ve_core::VideoClip> videos;
    std::vector<ve_core::AudioClip> audios;
    videos.reserve(clipboard.video_clips.size());
    audios.reserve(clipboard.audio_clips.size());
    ClipWrites writes;
    for (const auto& c : clipboard.video_clips) videos.push_back(pasted(c, p.track_index, shift));
    for (const auto& c : clipboard.audio_clips) audios.push_back(pasted(c, p.track_index, shift));
    // Pointers are taken only once both vectors are complete, since they must stay valid through
    // the check.
    for (const auto& c : videos) writes.video.push_back(&c);
    for (const auto& c : audios) writes.audio.push_back(&c);
    // All the new clips are checked as one batch before the first is added, so a refusal leaves
    // the sequence unchanged.
    if (auto r = check_clips(writes); !r) return ve_core::unexpected(std::move(r.error()));

    output::ClipIds ids;
    ids.clip_ids.reserve(videos.size() + audios.size());
    for (auto& c : videos) {
        // The id is read before the clip is moved away. Video ids come first in the answer, then
        // audio ids.
        ids.clip_ids.push_back(c.id);
        s->push_video_clip(std::move(c));
    }
    for (auto& c : audios) {
        ids.clip_ids.push_back(c.id);
        s->push_audio_clip(std::move(c));
    }
    log().info("Pasted {} clips from clipboard at {:.2f}s", ids.clip_ids.size(), p.timeline_start);
    return ids;
}

}  // namespace ve_tools::clip_ops
