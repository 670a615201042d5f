/*
 * Maintains two relations between clips of the active sequence: membership in a group, and the
 * link between a video and an audio clip. Both are stored on two sides, as a clip names its group
 * while the group lists its members, and linked clips name each other, so an edit has to keep the
 * sides in step. Grouping notes which clips change groups while it joins them, then strips them
 * from their former groups before the new one is added. Linking releases former partners before it
 * writes the new pair.
 */
#include "ve_tools/clip_ops/groups_links.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "clip_id_lookup.hpp"
#include "ve_core/log.hpp"

namespace ve_tools::clip_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::clip_ops"); }

// The members that leave each former group, by that group's id.
struct Leavers {
    std::unordered_set<std::string> video;
    std::unordered_set<std::string> audio;
};

// Visits the groups once, however many clips left. Text clip ids are not touched, and a group that
// loses its last member stays in the list.
void drop_leavers(std::vector<ve_core::ClipGroup>& groups, const std::unordered_map<std::string, Leavers>& leaving) {
    if (leaving.empty()) return;
    for (auto& g : groups) {
        auto it = leaving.find(g.id);
        if (it == leaving.end()) continue;
        std::erase_if(g.video_clip_ids, [&](const std::string& id) { return it->second.video.contains(id); });
        std::erase_if(g.audio_clip_ids, [&](const std::string& id) { return it->second.audio.contains(id); });
    }
}

}  // namespace

OpResult group_clips(EditingContext& ctx, GroupClipsParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    auto group = ve_core::ClipGroup::make(p.name.value_or("Group"));

    // The two lists are read as pairs, so the tail of the longer one is ignored: three ids with
    // two types give two clips.
    const std::size_t used = std::min(p.clip_ids.size(), p.clip_types.size());
    std::vector<std::string_view> video_ids;
    std::vector<std::string_view> audio_ids;
    for (std::size_t i = 0; i < used; ++i) {
        (p.clip_types[i] == ClipType::Video ? video_ids : audio_ids).push_back(p.clip_ids[i]);
    }
    const FirstClipById<ve_core::VideoClip> videos(s->video_clips, video_ids);
    const FirstClipById<ve_core::AudioClip> audios(s->audio_clips, audio_ids);

    // A clip belongs to one group: joining this one takes it off the lists of
    // the group it names, so ungrouping that group cannot clear it later.
    std::unordered_map<std::string, Leavers> leaving;
    const auto join = [&](auto& clip, std::vector<std::string>& members, bool video) {
        if (clip.group_id && *clip.group_id != group.id) {
            auto& l = leaving[*clip.group_id];
            (video ? l.video : l.audio).insert(clip.id);
        }
        clip.group_id = group.id;
        members.push_back(clip.id);
    };
    for (std::size_t i = 0; i < used; ++i) {
        if (p.clip_types[i] == ClipType::Video) {
            // An id with no matching clip is skipped, so the group can end up with fewer members
            // than ids given, or with none.
            if (auto* c = videos.find(p.clip_ids[i])) join(*c, group.video_clip_ids, true);
        } else if (auto* c = audios.find(p.clip_ids[i])) {
            join(*c, group.audio_clip_ids, false);
        }
    }
    drop_leavers(s->groups, leaving);

    const std::size_t members = group.video_clip_ids.size() + group.audio_clip_ids.size();
    log().info("Created group '{}' with {} clips", group.name, members);
    // Copied out first, because the group is moved from on the next line.
    std::string id = group.id;
    s->push_group(std::move(group));
    return output::ClipId{std::move(id)};
}

OpResult ungroup_clips(EditingContext& ctx, UngroupClipsParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    // Counted before ungroup, while the group can still be looked up; an unknown group id leaves
    // it at 0 and is no failure.
    std::uint64_t count = 0;
    if (const auto* g = s->group(p.group_id)) {
        count = g->video_clip_ids.size() + g->audio_clip_ids.size() + g->text_clip_ids.size();
    }
    s->ungroup(p.group_id);
    log().info("Ungrouped {} clips from group {}", count, p.group_id);
    return output::Count{count};
}

OpResult link_clips(EditingContext& ctx, LinkClipsParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (p.clip_type_1 == p.clip_type_2) return op_failure("Can only link video to audio or audio to video");
    // The types differ here, so the pair may come in either order: with clip_type_1 Audio, `v` is
    // clip_id_2 and `a` is clip_id_1.
    const std::string& v = p.clip_type_1 == ClipType::Video ? p.clip_id_1 : p.clip_id_2;
    const std::string& a = p.clip_type_1 == ClipType::Video ? p.clip_id_2 : p.clip_id_1;

    ve_core::VideoClip* video = find_video_clip(*s, v);
    ve_core::AudioClip* audio = find_audio_clip(*s, a);
    // A former partner that still points back is let go, so following its
    // link can no longer reach the newly linked clip.
    if (video != nullptr && video->linked_audio_id && *video->linked_audio_id != a) {
        auto* former = find_audio_clip(*s, *video->linked_audio_id);
        // A former partner that has since been linked to another video keeps that link.
        if (former != nullptr && former->linked_video_id == v) former->linked_video_id.reset();
    }
    if (audio != nullptr && audio->linked_video_id && *audio->linked_video_id != v) {
        auto* former = find_video_clip(*s, *audio->linked_video_id);
        if (former != nullptr && former->linked_audio_id == a) former->linked_audio_id.reset();
    }
    // Written last, since the steps above read the old partners from these same fields.
    if (video != nullptr) video->linked_audio_id = a;
    if (audio != nullptr) audio->linked_video_id = v;
    return output::Ok{};
}

}  // namespace ve_tools::clip_ops
