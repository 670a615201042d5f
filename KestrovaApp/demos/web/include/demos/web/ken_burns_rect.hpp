#pragma once
// Where a still picture sits in one frame of a slow zoom.
#include <QRectF>

namespace kestrova::demos {

// For a `frameWidth` × `frameHeight` frame and a `width` × `height` picture at
// progress t (0…1) and zoom z: the picture's rect, top-left origin. With `fill` the
// picture covers the frame, starts with its top edge on the frame's and rises by
// 15 % of its overflow; without it the picture fits inside, centred.
QRectF kenBurnsRect(double frameWidth, double frameHeight, double width, double height, double t, double z, bool fill);

}  // namespace kestrova::demos
