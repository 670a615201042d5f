#pragma once
// The frames of a stretch of a file's first video track in reverse presentation
// order, upright, at one output size, read backwards in chunks of bounded memory so a
// long stretch costs no more than a short one.
#include "mediakit/media_error.hpp"
#include "mediakit/video_file_writer.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVFrame;

namespace kestrova::mediakit {

// How many seconds of source a reversed copy reads from `source_in`, given the
// source's length (0 when unknown) and the length the clip consumes: what is
// available after the in-point, at most `consumed`, and never less than 0.1 s.
double reverse_range_length(double source_duration, double source_in, double consumed);

// The rate a reversed copy is written at, from the stream's average rate num/den:
// the exact NTSC rational when within 0.01 of 24000/1001, 30000/1001 or 60000/1001,
// else the nearest whole number (halves away from zero); 30 when unknown or not above 1.
FrameRate reversed_frame_rate(int num, int den);

class ReverseReader {
public:
    static constexpr std::int64_t default_budget_bytes = 256LL * 1024 * 1024;

    // One decoder of at most four threads.
    static MediaResult<ReverseReader> open(const std::string& path);

    ReverseReader(ReverseReader&&) noexcept;
    ReverseReader& operator=(ReverseReader&&) noexcept;
    ~ReverseReader();

    // The file's length in seconds, 0 when unknown.
    double source_duration() const;
    FrameRate rate() const;
    // The display size once turned upright, each side rounded down to even (at least
    // 2); 1280 x 720 when the track declares no size.
    int width() const;
    int height() const;

    // Hands `each` the decoded frames whose display interval [t, t + 1/rate) overlaps
    // [start, start + length), last first, as yuv420p at width() x height(), upright.
    // Holds at most `budget_bytes` of such frames at once (at least one frame). An
    // error from `each` stops the walk and is returned. Answers the number of frames
    // handed over.
    MediaResult<std::int64_t> read(double start, double length,
                                   const std::function<MediaResult<void>(const AVFrame&)>& each,
                                   std::int64_t budget_bytes = default_budget_bytes,
                                   const std::atomic<bool>* cancel = nullptr);

private:
    struct Impl;
    explicit ReverseReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::mediakit
