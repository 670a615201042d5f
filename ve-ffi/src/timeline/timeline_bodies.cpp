#include "ve_ffi/timeline_bodies.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "ve_core/log.hpp"
#include "ve_ffi/merge_base.hpp"
#include "ve_ffi/project_bodies.hpp"
#include "ve_ffi/project_folder.hpp"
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

// Media in the pool, or a video or audio clip in the active sequence: what a
// timeline reaches.
bool populated_in_reach(const ve_core::Project& p) {
    if (!p.media_pool.empty()) return true;
    if (p.active_sequence_index >= p.sequences.size()) return false;
    const auto& s = p.sequences[p.active_sequence_index];
    return !s.video_clips.empty() || !s.audio_clips.empty();
}

// The same for a timeline record: a media item, or a clip that is not text.
bool populated(const FfiTimeline& t) {
    if (!t.media.empty()) return true;
    return std::any_of(t.clips.begin(), t.clips.end(), [](const FfiSaveClip& c) { return c.kind != "text"; });
}

ve_core::expected<ve_core::Project, FfiError> live_project(const ve_project::ProjectSession& session) {
    auto project = session.project();
    if (!project) return ve_core::unexpected(FfiError::parse(std::move(project.error().message)));
    return std::move(*project);
}

}  // namespace

ve_core::expected<FfiTimeline, FfiError> load_timeline(Str project_path) {
    auto opened = reopen_session(project_path);
    if (!opened) return ve_core::unexpected(std::move(opened.error()));
    FfiTimeline timeline = project_to_timeline(opened->project);
    // Reading the timeline is how the editor opens a project, by any road.
    if (auto folder = checked_project_path(project_path)) project_bodies::note_opened(*folder);
    remember_merge_base(opened->session, timeline);
    return timeline;
}

ve_core::expected<FfiTimeline, FfiError> current_timeline(Str project_path) {
    auto session = ensure_session(project_path);
    if (!session) return ve_core::unexpected(std::move(session.error()));
    // Read and recorded as one step: a save meanwhile cannot leave an older base.
    auto held = (*session)->hold();
    auto project = live_project(**session);
    if (!project) return ve_core::unexpected(std::move(project.error()));
    FfiTimeline timeline = project_to_timeline(*project);
    remember_merge_base(*session, timeline);
    return timeline;
}

ve_core::expected<void, FfiError> save_timeline(Str project_path, FfiTimeline timeline) {
    auto folder = checked_project_path(project_path);
    if (!folder) return ve_core::unexpected(std::move(folder.error()));
    // Saving into a folder makes it a project, as create_project would have: only
    // a project's folder is ever deleted as one, and the user's own folders never.
    if (auto made = make_project_folder(*folder); !made) return made;
    auto session = ensure_session(project_path);
    if (!session) return ve_core::unexpected(std::move(session.error()));
    std::optional<ve_project::PendingFileWrite> pending;
    {
        // The document is read, merged into and snapshotted as one step, and the
        // base recorded with it; the file write waits for no lock and holds none.
        auto held = (*session)->hold();
        auto project = live_project(**session);
        if (!project) return ve_core::unexpected(std::move(project.error()));

        // An empty timeline over a populated project is refused: its caller may have
        // lost what it read. One whose last timeline held no media and no clips either,
        // while others have since filled the project where a timeline reaches, lost
        // nothing; the merge keeps what they added, so its save goes ahead.
        const std::shared_ptr<const FfiTimeline> base = merge_base_of(*session);
        const bool others_filled = base && !populated(*base) && populated_in_reach(*project);
        if (timeline.media.empty() && timeline.clips.empty() && populated(*project) && !others_filled) {
            ve_core::log::logger("ve_ffi").warn(empty_timeline_refusal);
            return ve_core::unexpected(FfiError::io(empty_timeline_refusal));
        }
        // The project is the document's copy: nothing reaches the document unless the
        // whole timeline applies. What the caller changed since it last read or saved is
        // merged into what the document holds now.
        if (auto applied = apply_timeline(*project, timeline, base.get()); !applied) return applied;
        if (auto written = (*session)->apply_project(*project); !written) {
            // Partly written, maybe: the base stays, so the next save writes the change again.
            return ve_core::unexpected(FfiError::io(std::move(written.error().message)));
        }
        // The document holds the change from here on, whether or not the file follows.
        remember_merge_base(*session, std::move(timeline));
        auto staged = (*session)->stage_working_file();
        if (!staged) return ve_core::unexpected(FfiError::io(std::move(staged.error().message)));
        pending.emplace(std::move(*staged));
    }
    auto written = pending->write();
    if (!written) return ve_core::unexpected(FfiError::io(std::move(written.error().message)));
    return {};
}

}  // namespace ve_ffi::timeline_bodies
