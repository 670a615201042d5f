#include "ve_ffi/timeline_bodies.hpp"

#include <utility>

#include "ve_core/log.hpp"
#include "ve_ffi/project_bodies.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace ve_ffi::timeline_bodies {

namespace {

// Media in the pool, or a video or audio clip in any sequence. Text clips and
// markers do not count: an empty timeline may clear them.
bool populated(const ve_core::Project& p) {
    if (!p.media_pool.empty()) return true;
    for (const auto& s : p.sequences) {
        if (!s.video_clips.empty() || !s.audio_clips.empty()) return true;
    }
    return false;
}

ve_core::expected<ve_core::Project, FfiError> live_project(const ve_project::ProjectSession& session) {
    auto project = session.project();
    if (!project) return ve_core::unexpected(FfiError::parse(std::move(project.error().message)));
    return std::move(*project);
}

}  // namespace

ve_core::expected<FfiTimeline, FfiError> load_timeline(Str project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder) return ve_core::unexpected(std::move(folder.error()));
    auto opened = ve_project::load_project_vesk(*folder);
    if (!opened) return ve_core::unexpected(FfiError::io(std::move(opened.error().message)));
    FfiTimeline timeline = project_to_timeline(opened->project);
    // Reading the timeline is how the editor opens a project, by any road.
    project_bodies::note_opened(*folder);
    auto sessions = session_registry().lock();
    replace_session(*sessions, project_path, std::move(opened->session));
    return timeline;
}

ve_core::expected<FfiTimeline, FfiError> current_timeline(Str project_path) {
    auto sessions = session_registry().lock();
    auto session = ensure_session(*sessions, project_path);
    if (!session) return ve_core::unexpected(std::move(session.error()));
    auto project = live_project(**session);
    if (!project) return ve_core::unexpected(std::move(project.error()));
    return project_to_timeline(*project);
}

ve_core::expected<void, FfiError> save_timeline(Str project_path, FfiTimeline timeline) {
    auto sessions = session_registry().lock();
    auto session = ensure_session(*sessions, project_path);
    if (!session) return ve_core::unexpected(std::move(session.error()));
    auto project = live_project(**session);
    if (!project) return ve_core::unexpected(std::move(project.error()));

    if (timeline.media.empty() && timeline.clips.empty() && populated(*project)) {
        ve_core::log::logger("ve_ffi").warn(empty_timeline_refusal);
        return ve_core::unexpected(FfiError::io(empty_timeline_refusal));
    }
    // The project is the document's copy: nothing reaches the document unless the
    // whole timeline applies.
    if (auto applied = apply_timeline(*project, timeline); !applied) return applied;
    auto saved = (*session)->save_project(*project);
    if (!saved) return ve_core::unexpected(FfiError::io(std::move(saved.error().message)));
    return {};
}

}  // namespace ve_ffi::timeline_bodies
