#pragma once
// When a frame of a composition is nothing but one decoded source picture, the
// encoder can take the decoder's picture as it is: no trip through premultiplied
// BGRA and back, which costs two full-frame conversions and rounds every colour twice.
#include "render/composition/comp_instruction.hpp"
#include "render/composition/video_composition.hpp"
#include "render/frames/canvas.hpp"
#include "render/frames/source_frame.hpp"

struct AVFrame;

namespace kestrova::render {

// Whether the picture's colours are what an exported file is tagged with (BT.709
// matrix, limited range, Y'CbCr without alpha), read the way the frame renderer reads
// an untagged picture. Anything else needs the renderer's conversion.
bool hasExportColours(const AVFrame& frame);

// Whether the renderer would draw the frame at composition time `t` on `canvas` as
// nothing but `source`, the picture of the instruction's only clip, scaled: neutral
// look and no fade or dissolve at t, the whole upright picture filling the drawn
// canvas (canvas.outputWidth() x outputHeight()) edge to edge, no caption showing,
// export colours.
bool passesSourceThrough(const VideoComposition& composition, const CompInstruction& instruction, double t,
                         const SourceFrame& source, const Canvas& canvas);

}  // namespace kestrova::render
