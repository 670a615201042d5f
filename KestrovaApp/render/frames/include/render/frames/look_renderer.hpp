#pragma once
#include "render/frames/compose_frame.hpp"

#include "render/composition/video_composition.hpp"

#include "editor_model/timeline_clip.hpp"

#include <vector>

namespace kestrova::render {

// One visual clip of a single-track composition and where it shows.
struct LookEntry {
    double start = 0;
    double end = 0;
    editor_model::TimelineClip clip;
};

// The per-frame look of a composition without dissolves: the clip that started last
// (with 0.1 ms of lead) gives the one source picture its look. Reads only what it
// was made with; one frame at a time.
class LookRenderer {
public:
    // `entries` are kept in start order, equal starts in the given order.
    LookRenderer(std::vector<LookEntry> entries, QColor background, std::vector<TextOverlay> texts, int width,
                 int height);

    // The entries of a built single-track composition.
    static LookRenderer fromComposition(const VideoComposition& composition);

    // The frame for time t into `out` (canvas size times `scale`).
    ComposeReport frame(double t, const SourceFrame& source, VideoFrame& out, double scale = 1);

    // The entry whose look applies at t, or none before the first one starts.
    const LookEntry* activeEntry(double t) const;

    const Canvas& canvas() const { return canvas_; }

private:
    std::vector<LookEntry> entries_;
    QColor background_;
    std::vector<TextOverlay> texts_;
    Canvas canvas_;
    editor_model::TimelineClip neutral_;
    FrameWorkspace workspace_;
};

}  // namespace kestrova::render
