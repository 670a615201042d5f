#pragma once

namespace kestrova::editor_model {

// How an editor was laid out when it was last left: timeline zoom, playhead,
// timeline height and side-panel widths. Stored per project in the caches folder.
struct ProjectViewState {
    double pxPerSec = 70;  // points per second of timeline
    double playhead = 0;  // seconds
    double timelineHeight = 320;  // points
    double leftPanelWidth = 300;  // points
    double rightPanelWidth = 300;  // points

    // All five are finite numbers; anything else is never written.
    bool isFinite() const;

    friend bool operator==(const ProjectViewState&, const ProjectViewState&) = default;
};

}  // namespace kestrova::editor_model
