#pragma once
// Decodes the pictures of one composition video track (files and stills) on a thread
// of its own, a few frames ahead of the one last asked for, so playback finds them ready. It also
// opens the next clip's file, and decodes its first picture, a second before that
// clip starts.
#include "render/composition/composition.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVFrame;

namespace kestrova::render {

class TrackPrefetcher {
public:
    // At most this many pictures wait decoded ahead of the one asked for.
    static constexpr int queueFrames = 8;
    // The next clip's file is opened this long before the clip starts.
    static constexpr double openAhead = 1.0;
    // Told once per file that cannot be played: its path and why.
    using FailureReport = std::function<void(const std::string& path, const std::string& reason)>;

    // `framesPerSecond` sets the frame grid: frame n is at n / framesPerSecond s.
    TrackPrefetcher(std::shared_ptr<const Composition> composition, TrackId track, int framesPerSecond,
                    FailureReport report);
    // Ends the thread after the picture it is decoding, if any.
    ~TrackPrefetcher();
    TrackPrefetcher(const TrackPrefetcher&) = delete;
    TrackPrefetcher& operator=(const TrackPrefetcher&) = delete;

    // The picture of frame `index`: null for a gap or a file that cannot be played,
    // and null when `giveUp` says so before it is decoded (looked at every couple of
    // milliseconds). A frame behind the last one asked for, or far ahead of the
    // queue, restarts decoding there. Valid until the next call.
    const AVFrame* frameAt(std::int64_t index, const std::function<bool()>& giveUp);
    // Starts decoding towards frame `index` without waiting, as frameAt would.
    void prepare(std::int64_t index);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestrova::render
