#pragma once
#include "render/composition/packed_picture.hpp"

#include <QImage>
#include <QPoint>

namespace kestrova::render {

// A caption drawn for export: a premultiplied picture of the caption's box, packed,
// and where its top-left corner lies on the canvas (pixels, y down).
struct TextPicture {
    PackedPicture pixels;
    QPoint topLeft;

    TextPicture() = default;
    TextPicture(const QImage& image, QPoint at) : pixels(PackedPicture::pack(image)), topLeft(at) {}

    // The picture as an image again, for checks and scaled drawing.
    QImage image() const { return pixels.unpack(); }
};

// A caption picture shown over [start, end) seconds, on top of every clip.
struct TextOverlay {
    double start = 0;
    double end = 0;
    TextPicture picture;
};

}  // namespace kestrova::render
