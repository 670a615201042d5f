#include "ve_ffi/timeline_bodies.hpp"

#include <optional>
#include <utility>

#include "ve_core/log.hpp"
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

}  // namespace

ve_core::expected<FfiTimeline, FfiError> load_timeline(Str project_path) {
    auto opened = reopen_session(project_path);
    if (!opened) return ve_core::unexpected(std::move(opened.error()));
    return project_to_timeline(opened->project);
}

ve_core::expected<FfiTimeline, FfiError> current_timeline(Str project_path) {
    auto session = ensure_session(project_path);
    if (!session) return ve_core::unexpected(std::move(session.error()));
    auto project = read_session_project(**session);
    if (!project) return ve_core::unexpected(std::move(project.error()));
    return project_to_timeline(*project);
}

ve_core::expected<void, FfiError> save_timeline(Str project_path, FfiTimeline timeline) {
    auto session = ensure_session(project_path);
    if (!session) return ve_core::unexpected(std::move(session.error()));
    std::optional<ve_project::PendingFileWrite> pending;
    {
        // The document is read, changed and snapshotted as one step; the file
        // write waits for no lock and holds none.
        auto held = (*session)->hold();
        auto project = (*session)->project();
        if (!project) return ve_core::unexpected(FfiError::parse(std::move(project.error().message)));
        if (timeline.media.empty() && timeline.clips.empty() && populated(*project)) {
            ve_core::log::logger("ve_ffi").warn(empty_timeline_refusal);
            return ve_core::unexpected(FfiError::io(empty_timeline_refusal));
        }
        // The project is the document's copy: nothing reaches the document unless the
        // whole timeline applies.
        if (auto applied = apply_timeline(*project, timeline); !applied) return applied;
        auto staged = (*session)->stage_save(*project);
        if (!staged) return ve_core::unexpected(FfiError::io(std::move(staged.error().message)));
        pending.emplace(std::move(*staged));
    }
    auto written = pending->write();
    if (!written) return ve_core::unexpected(FfiError::io(std::move(written.error().message)));
    return {};
}

}  // namespace ve_ffi::timeline_bodies
