#pragma once
#include "render/frames/canvas.hpp"
#include "render/frames/frame_looks.hpp"
#include "render/frames/source_converter.hpp"
#include "render/frames/source_frame.hpp"
#include "render/frames/video_frame.hpp"

#include "render/composition/text_overlay.hpp"

#include "editor_model/timeline_clip.hpp"

#include <QColor>

#include <span>
#include <vector>

namespace kestrova::render {

// One clip to stack: its look, its decoded picture, and the timeline interval and
// dissolve its alpha ramps follow.
struct Layer {
    const editor_model::TimelineClipFields* clip = nullptr;
    SourceFrame source;
    double start = 0;
    double end = 0;
    double dissolveDur = 0;  // seconds of alpha ramp from `start`; 0.001 or less is none
};

// What a renderer keeps between frames so a warm one allocates nothing: a converter
// and pictures per layer position, and the filters' memory.
class FrameWorkspace {
public:
    struct Slot {
        SourceConverter converter;
        LayerImage image;
    };
    Slot& slot(std::size_t i);
    FilterScratch& filters() { return filters_; }

private:
    std::vector<Slot> slots_;
    FilterScratch filters_;
};

// What happened to the layers of one frame.
struct ComposeReport {
    int drawn = 0;
    int skipped = 0;  // no frame, or one the converter could not read
    int hidden = 0;   // nothing of it lands on the canvas
};

// Draws one frame into `target` (canvas.outputWidth() x outputHeight()): the
// background, then each layer in the given order (bottom first) with its colour
// filters, placement, fades and dissolve ramp, source over, then the captions
// showing at t (start <= t < end) in list order.
ComposeReport composeFrame(VideoFrame& target, const Canvas& canvas, const QColor& background,
                           std::span<const Layer> layers, std::span<const TextOverlay> texts, double t,
                           FrameWorkspace& workspace);

}  // namespace kestrova::render
