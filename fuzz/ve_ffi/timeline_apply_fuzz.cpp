// Arbitrary bytes as the editor's timeline, written into a project that holds every
// kind of element, with no base and merged from the timeline the editor read: a
// timeline that reads is applied or refused whole either way, a refusal changes
// nothing, and what is applied can always be written as JSON and read back as a
// timeline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ve_core/project.hpp"
#include "ve_ffi/codec.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace {

ve_core::Project stored_project() {
    auto p = ve_core::Project::make("fuzz");
    auto& s = p.sequences[0];
    auto media = ve_core::MediaItem::make("/media/a.mov");
    media.id = "a";
    p.media_pool.emplace(media.id, media);
    auto v = ve_core::VideoClip::make("a", 0, 0, 2);
    v.id = "v";
    v.transition_in = ve_core::Transition{ve_core::TransitionKind::Iris, 0.5, ve_core::TransitionDirection::Up,
                                          ve_core::Easing::EaseOut};
    auto au = ve_core::AudioClip::make("a", 0, 0, 2);
    au.id = "au";
    au.volume = 3;
    v.linked_audio_id = au.id;
    au.linked_video_id = v.id;
    auto t = ve_core::TextClip::make(1, "t", 0, 1);
    t.id = "t";
    s.video_tracks.push_back(ve_core::Track::new_video(1));
    s.push_video_clip(v);
    s.push_audio_clip(au);
    s.push_text_clip(t);
    auto m = ve_core::Marker::make("m", 1);
    m.id = "m";
    m.comment = "kept";
    s.markers.push_back(m);
    return p;
}

void unlink(ve_core::Project& p) {
    for (auto& s : p.sequences) {
        for (auto& v : s.video_clips) v.linked_audio_id.reset();
        for (auto& a : s.audio_clips) a.linked_video_id.reset();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto timeline = ve_ffi::lift<ve_ffi::FfiTimeline>(data, size);
    if (!timeline.has_value()) return 0;
    static const ve_core::Project stored = stored_project();
    static const ve_ffi::FfiTimeline read = ve_ffi::project_to_timeline(stored);
    ve_core::Project merged = stored;
    auto merged_ok = ve_ffi::apply_timeline(merged, *timeline, &read);
    if (merged_ok.has_value() ? !ve_core::write_project_json(merged).has_value() : !(merged == stored)) std::abort();
    ve_core::Project project = stored;
    auto applied = ve_ffi::apply_timeline(project, *timeline);
    if (applied.has_value() != merged_ok.has_value()) std::abort();
    if (!applied.has_value()) {
        if (applied.error().kind != ve_ffi::FfiError::Kind::Parse || !(project == stored)) std::abort();
        return 0;
    }
    if (!ve_core::write_project_json(project).has_value()) std::abort();
    auto back = ve_ffi::project_to_timeline(project);
    auto bytes = ve_ffi::lower(back);
    if (!ve_ffi::lift<ve_ffi::FfiTimeline>(bytes.data(), bytes.size()).has_value()) std::abort();
    // Read back and saved again, nothing changes but links between clips that share
    // an id (a later pair takes the shared clip's link text).
    ve_core::Project again = project;
    if (!ve_ffi::apply_timeline(again, back).has_value()) std::abort();
    unlink(project);
    unlink(again);
    if (!(again == project)) std::abort();
    return 0;
}
