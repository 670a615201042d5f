#pragma once
// Turns a still picture into a clip with a slow zoom and pan. Frames are drawn on the
// main thread, one per event-loop turn and only while the encoder can take more, and
// encoded on the writer queue's own thread, so the interface never waits on it.
#include "demos/web/web_demo_error.hpp"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>

namespace kestrova::demos {

class MotionRenderer : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(WebDemoResult<void>)>;
    static constexpr int fps = 30;

    explicit MotionRenderer(QObject* parent = nullptr);
    ~MotionRenderer() override;

    // Writes `picture` to `path` (replacing any file there) as `duration` seconds of
    // H.264 at `size`, zooming by `zoom` from first to last frame. `done` runs once on
    // the main thread, unless the renderer is destroyed first (then no file is left).
    void renderKenBurns(const QImage& picture, double duration, QSize size, double zoom, bool fill,
                        const QString& path, Done done);

    // Frames in a clip of `duration` seconds: at least one.
    static int frameCount(double duration);
    // Draws frame `t` (0…1) of the picture into `frame`, which sets the output size.
    static void drawFrame(QImage& frame, const QImage& picture, double t, double zoom, bool fill);

    // Time spent drawing frames, over every clip so far.
    std::chrono::nanoseconds drawingTime() const { return drawing_; }

private:
    class Job;
    std::chrono::nanoseconds drawing_{0};
};

}  // namespace kestrova::demos
