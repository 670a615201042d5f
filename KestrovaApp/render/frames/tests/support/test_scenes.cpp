/*
 * Makes decoded pictures in memory. The painted scenes come down to paintedScene, which fills an
 * RGB24 picture and converts it if another format is asked for; unknownFormatScene goes straight
 * to allocate. A Scene owns each picture from the start, so the exceptions thrown on failure leak
 * none.
 */
#include "test_scenes.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <stdexcept>

namespace kestrova::render::testing {

namespace {

Scene allocate(AVPixelFormat format, int width, int height) {
    Scene f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    // Needs format, width and height set first. Rows may be padded for alignment, so step through
    // them by linesize, not by width.
    if (av_frame_get_buffer(f.get(), 64) < 0) throw std::runtime_error("cannot allocate a test picture");
    return f;
}

}  // namespace

Scene paintedScene(AVPixelFormat format, int width, int height, const Painter& paint) {
    Scene rgb = allocate(AV_PIX_FMT_RGB24, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0];
        for (int x = 0; x < width; ++x) {
            const Rgb c = paint(x, y);
            std::memcpy(row + 3 * x, c.data(), 3);
        }
    }
    // RGB24 keeps the painted bytes exactly, which the tests with a tolerance of 0 rely on.
    if (format == AV_PIX_FMT_RGB24) return rgb;
    Scene out = allocate(format, width, height);
    SwsContext* ctx = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, format,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    if (ctx == nullptr) throw std::runtime_error("no scaler for a test picture");
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB in (1), limited-range YUV out (0). 1 << 16 is 1.0 in 16.16 fixed point, so
    // contrast and saturation stay as they are.
    sws_setColorspaceDetails(ctx, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    sws_scale(ctx, rgb->data, rgb->linesize, 0, height, out->data, out->linesize);
    sws_freeContext(ctx);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // The tags have to match the conversion above, or a reader could pick another matrix or range.
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        out->colorspace = AVCOL_SPC_BT709;
        out->color_range = AVCOL_RANGE_MPEG;
    }
    return out;
}

Scene solidScene(AVPixelFormat format, int width, int height, Rgb colour) {
    return paintedScene(format, width, height, [&](int, int) { return colour; });
}

Scene halvesScene(AVPixelFormat format, int width, int height, Rgb left, Rgb right) {
    return paintedScene(format, width, height, [&](int x, int) { return x < width / 2 ? left : right; });
}

Scene rampScene(AVPixelFormat format, int width, int height) {
    // Whole-number division rounds down: column 610 of 1000 gives 155. A width of 1 would divide
    // by zero, so it gets 0.
    return paintedScene(format, width, height, [&](int x, int) {
        return Rgb{static_cast<std::uint8_t>(width > 1 ? x * 255 / (width - 1) : 0), 0, 0};
    });
}

Scene edgeScene(AVPixelFormat format, int width, int height) {
    return paintedScene(format, width, height,
                        [&](int x, int) { return x < width / 2 ? Rgb{0, 0, 0} : Rgb{255, 255, 255}; });
}

Scene squareScene(AVPixelFormat format, int width, int height, int side) {
    const int x0 = (width - side) / 2, y0 = (height - side) / 2;
    return paintedScene(format, width, height, [=](int x, int y) {
        const bool inside = x >= x0 && x < x0 + side && y >= y0 && y < y0 + side;
        return inside ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    });
}

Scene unknownFormatScene(int width, int height) {
    // Buffers can only be made for a real format, so the number is replaced afterwards.
    Scene f = allocate(AV_PIX_FMT_GRAY8, width, height);
    f->format = 100000;  // no such format
    return f;
}

}  // namespace kestrova::render::testing
