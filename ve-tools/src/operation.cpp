/*
 * Finds the sequence being edited and looks up its clips by id, for operations that then read or
 * change them in place. The answers are plain pointers into the project's own lists, with null for
 * "not there", so callers test for null before use. Such a pointer lasts no longer than the
 * element's place in its list.
 */
#include "ve_tools/operation.hpp"

namespace ve_tools {
namespace {

// Clip is named by the caller and List is deduced, so one body serves const and mutable lists. If
// two clips share an id, the earlier one wins.
template <class Clip, class List>
Clip* first_with_id(List& clips, std::string_view id) {
    for (auto& c : clips) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

}  // namespace

ve_core::Sequence* active_sequence(EditingContext& ctx) {
    auto& sequences = ctx.project.sequences;
    const auto index = ctx.project.active_sequence_index;
    // The bound check covers an empty project too: with index 0 and size 0, 0 < 0 is false and the
    // answer is null.
    return index < sequences.size() ? &sequences[index] : nullptr;
}

const ve_core::Sequence* active_sequence(const ve_core::Project& project) {
    const auto index = project.active_sequence_index;
    return index < project.sequences.size() ? &project.sequences[index] : nullptr;
}

ve_core::VideoClip* find_video_clip(ve_core::Sequence& s, std::string_view id) {
    return first_with_id<ve_core::VideoClip>(s.video_clips, id);
}
ve_core::AudioClip* find_audio_clip(ve_core::Sequence& s, std::string_view id) {
    return first_with_id<ve_core::AudioClip>(s.audio_clips, id);
}
ve_core::TextClip* find_text_clip(ve_core::Sequence& s, std::string_view id) {
    return first_with_id<ve_core::TextClip>(s.text_clips, id);
}
const ve_core::VideoClip* find_video_clip(const ve_core::Sequence& s, std::string_view id) {
    return first_with_id<const ve_core::VideoClip>(s.video_clips, id);
}
const ve_core::AudioClip* find_audio_clip(const ve_core::Sequence& s, std::string_view id) {
    return first_with_id<const ve_core::AudioClip>(s.audio_clips, id);
}
const ve_core::TextClip* find_text_clip(const ve_core::Sequence& s, std::string_view id) {
    return first_with_id<const ve_core::TextClip>(s.text_clips, id);
}

}  // namespace ve_tools
