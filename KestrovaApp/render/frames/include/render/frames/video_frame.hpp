#pragma once
#include <QImage>

#include <array>
#include <cstdint>

namespace kestrova::render {

// A view of a premultiplied picture, 8 bits per channel in the byte order B, G, R, A
// (QImage's premultiplied ARGB32 on a little-endian machine). Owns nothing.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, a multiple of 64
    std::uint8_t* data = nullptr;

    std::uint8_t* row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * stride; }
    // B, G, R, A of one pixel.
    std::array<std::uint8_t, 4> pixel(int x, int y) const {
        const std::uint8_t* p = row(y) + static_cast<std::ptrdiff_t>(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // The same bytes as a QImage, without copying; valid while the frame's memory is.
    QImage image() const {
        return QImage(data, width, height, stride, QImage::Format_ARGB32_Premultiplied);
    }
};

}  // namespace kestrova::render
