#pragma once
// The per-clip picture operations, always applied in this order: colour filters,
// placement, fade factor.
#include "render/frames/canvas.hpp"
#include "render/frames/source_converter.hpp"

#include "editor_model/timeline_clip.hpp"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <vector>

namespace kestrova::render {

// Memory the filters reuse from frame to frame.
struct FilterScratch {
    PixelBuffer image;
    std::vector<std::int32_t> sums;
    std::vector<std::uint8_t> rowA;
    std::vector<std::uint8_t> rowB;
};

// Whether the colour controls or the hue change a picture, and whether it is blurred;
// exact comparisons, so a neutral clip's bytes are never touched.
bool colourNeeded(const editor_model::TimelineClipFields& clip);
bool blurNeeded(const editor_model::TimelineClipFields& clip);

// Brightness, contrast, saturation (with grayscale) and hue, folded into one matrix,
// then the blur of `clip.blur` source pixels, `pixelsPerSourcePixel` layer pixels
// each. Works in place on premultiplied BGRA; edge pixels repeat beyond the layer.
void ciColorFilters(LayerImage& layer, const editor_model::TimelineClipFields& clip, double pixelsPerSourcePixel,
                    FilterScratch& scratch);

// Where a clip's picture lands on the canvas (pixels, y down), before anything is cut
// to whole source pixels.
struct Placement {
    bool visible = false;  // false: the crop left nothing, or the scale is 0
    QRectF crop;           // the kept part of the source, upright display units
    double scale = 1;      // canvas pixels per source unit; negative reflects through the centre
    QPointF centre;        // where the crop's centre lands
    double rotation = 0;   // degrees clockwise on the screen
    double opacity = 1;    // 1 when the clip's opacity is 0.999 or more
};

// The crop, aspect fit, scale, turn, position and opacity of a clip whose upright
// source is `extent` big, on `canvas` (offsets and sizes already times its scale).
Placement ciPlace(QSizeF extent, const editor_model::TimelineClipFields& clip, const Canvas& canvas);

// The alpha factor in [0, 1] of the clip's "fade" transitions at t, the clip showing
// over [start, end] timeline seconds.
double fadeFactor(const editor_model::TimelineClipFields& clip, double t, double start, double end);

// The Gaussian of standard deviation `sigma` layer pixels over premultiplied BGRA, as
// three box passes each way with edge pixels repeated. Any sigma above 0.01 changes
// the pixels next to an edge; the cost does not grow with sigma.
void boxBlur(std::uint8_t* data, int width, int height, int stride, double sigma, FilterScratch& scratch);

}  // namespace kestrova::render
