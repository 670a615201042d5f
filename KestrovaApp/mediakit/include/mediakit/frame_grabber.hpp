#pragma once
// Frames of a file's first video track as upright, display-aspect images scaled down
// to fit a largest size (never enlarged).
#include "mediakit/media_error.hpp"

#include <QImage>
#include <QSize>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::mediakit {

// How far before and after a requested time a frame may lie. Infinity on both sides
// takes the first frame that decodes.
struct Tolerance {
    double before = 0;
    double after = 0;
    static Tolerance unlimited() {
        return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    }
};

struct GrabbedFrame {
    double requested = 0;  // the requested time, rounded to 1/600 s
    MediaResult<QImage> image;
};

class FrameGrabber {
public:
    // At most four decoder threads.
    static MediaResult<FrameGrabber> open(const std::string& path, int threads = 4);

    FrameGrabber(FrameGrabber&&) noexcept;
    FrameGrabber& operator=(FrameGrabber&&) noexcept;
    ~FrameGrabber();

    // The frame for time `t`: seek to the key frame at or before t, then the first
    // decoded frame at or after t - before, provided it is not later than t + after.
    MediaResult<QImage> grab(double t, QSize max_size, Tolerance tolerance);

    // Several times decoded forward with one decoder, in ascending time order; `each`
    // gets one result per requested time as soon as it is known.
    void grab_batch(std::vector<double> times, QSize max_size, Tolerance tolerance,
                    const std::function<void(GrabbedFrame)>& each);

    // The largest number of frames one request decodes after its seek.
    static constexpr int max_frames_per_request = 1000;

private:
    struct Impl;
    explicit FrameGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The size an image of `source` pixels gets when fitted within `bounds`, aspect kept
// and never enlarged (each side at least 1).
QSize fit_within(QSize source, QSize bounds);

// Requested times are kept at 1/600 s.
double round_to_600th(double t);

}  // namespace kestrova::mediakit
