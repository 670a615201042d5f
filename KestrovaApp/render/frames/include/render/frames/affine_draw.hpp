#pragma once
#include "render/frames/video_frame.hpp"

#include <QRect>
#include <QTransform>

#include <cstdint>

namespace kestrova::render {

// Draws a premultiplied BGRA picture onto `target`, source over, through
// `toTarget`: the affine taking picture pixel coordinates to target ones. Each target
// pixel samples the picture bilinearly at its centre; only the picture pixels inside
// `source` are read and everything outside them counts as transparent, so the edges
// of a turned picture come out smooth. `factor` (0…1) scales the picture's alpha.
// Allocates nothing, whatever the turn.
void drawAffine(VideoFrame& target, const std::uint8_t* picture, int stride, QRect source,
                const QTransform& toTarget, double factor);

}  // namespace kestrova::render
