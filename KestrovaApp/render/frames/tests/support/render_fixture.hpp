#pragma once
// A canvas to draw test frames on, and clips to draw.
#include "render/frames/compose_frame.hpp"
#include "render/frames/frame_pool.hpp"
#include "test_scenes.hpp"

#include "editor_model/media_item.hpp"
#include "editor_model/timeline_clip.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::render::testing {

using editor_model::TimelineClip;
using editor_model::TimelineClipFields;

// A video clip with every look field neutral, shown over [start, start + duration).
inline TimelineClip videoClip(double start = 0, double duration = 10) {
    editor_model::MediaItem item;
    item.kind = editor_model::MediaKind::video;
    return TimelineClip::placed(item, 0, start, duration, std::nullopt);
}

inline TimelineClip lookClip(const std::function<void(TimelineClipFields&)>& edit, double start = 0,
                             double duration = 10) {
    TimelineClip c = videoClip(start, duration);
    edit(c.edit());
    return c;
}

// R, G, B, A of a pixel.
inline std::array<int, 4> rgba(const VideoFrame& f, int x, int y) {
    const auto p = f.pixel(x, y);
    return {p[2], p[1], p[0], p[3]};
}

inline ::testing::AssertionResult near(std::array<int, 4> got, std::array<int, 4> want, int tolerance = 1) {
    for (int i = 0; i < 4; ++i) {
        if (std::abs(got[static_cast<std::size_t>(i)] - want[static_cast<std::size_t>(i)]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ") want (" << want[0]
                   << ", " << want[1] << ", " << want[2] << ", " << want[3] << ") within " << tolerance;
        }
    }
    return ::testing::AssertionSuccess();
}

inline bool sameBytes(const VideoFrame& a, const VideoFrame& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y) {
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width) * 4) != 0) return false;
    }
    return true;
}

// Draws frames of one canvas; the frames it hands out stay valid while it lives.
struct Stage {
    explicit Stage(int width = 1920, int height = 1080, QColor bg = QColor(0, 0, 0))
        : canvas{width, height, 1}, background(bg), pool(width, height, 16) {}

    const VideoFrame& draw(std::vector<Layer> layers, std::vector<TextOverlay> texts = {}, double t = 0) {
        frames.push_back(std::move(*pool.acquire()));
        VideoFrame& out = frames.back().frame();
        report = composeFrame(out, canvas, background, layers, texts, t, workspace);
        return out;
    }
    // One clip over the whole picture at t.
    const VideoFrame& drawClip(const TimelineClip& clip, const AVFrame* frame, double t = 0,
                               SourceOrientation orientation = {}) {
        return draw({Layer{&*clip, SourceFrame{frame, orientation}, clip->start, clip->start + clip->duration, 0}},
                    {}, t);
    }

    Canvas canvas;
    QColor background;
    FramePool pool;
    FrameWorkspace workspace;
    std::deque<PooledFrame> frames;  // frames handed out stay where they are
    ComposeReport report;
};

inline QString artifactsDir() { return QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/render"); }

}  // namespace kestrova::render::testing
