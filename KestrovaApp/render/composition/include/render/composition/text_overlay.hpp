#pragma once
#include <QImage>
#include <QPoint>

namespace kestrova::render {

// A caption drawn for export: a premultiplied picture of the caption's box and where
// its top-left corner lies on the canvas (pixels, y down).
struct TextPicture {
    QImage image;
    QPoint topLeft;
};

// A caption picture shown over [start, end) seconds, on top of every clip.
struct TextOverlay {
    double start = 0;
    double end = 0;
    TextPicture picture;
};

}  // namespace kestrova::render
