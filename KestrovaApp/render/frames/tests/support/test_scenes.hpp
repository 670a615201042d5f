#pragma once
// Synthetic decoded pictures made in memory, for renderer tests and benchmarks.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrova::render::testing {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Scene = std::unique_ptr<AVFrame, FrameFree>;

using Rgb = std::array<std::uint8_t, 3>;
using Painter = std::function<Rgb(int x, int y)>;

// A picture of `format` painted pixel by pixel in RGB, converted with the BT.709
// limited-range matrix (the one the renderer reads such frames with).
Scene paintedScene(AVPixelFormat format, int width, int height, const Painter& paint);

Scene solidScene(AVPixelFormat format, int width, int height, Rgb colour);
// The left half one colour, the right half another.
Scene halvesScene(AVPixelFormat format, int width, int height, Rgb left, Rgb right);
// Red = x x 255 / (width - 1), green and blue 0.
Scene rampScene(AVPixelFormat format, int width, int height);
// Black left of x = width / 2, white from there on.
Scene edgeScene(AVPixelFormat format, int width, int height);
// A white picture with a black square of `side` pixels in its centre.
Scene squareScene(AVPixelFormat format, int width, int height, int side);
// A frame whose pixel format no scaler knows.
Scene unknownFormatScene(int width, int height);

}  // namespace kestrova::render::testing
