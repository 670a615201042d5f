#pragma once
// Decodes the pictures of one composition track: one file at a time, opened with the
// media kit's rules (absolute path, regular file, file protocol, known containers).
#include "mediakit/media_error.hpp"

#include <cstdint>
#include <memory>
#include <string>

struct AVFrame;

namespace kestrova::render {

struct LayerReaderStats {
    int seeks = 0;           // demuxer seeks since the reader was made
    int decodedFrames = 0;   // pictures decoded since the reader was made
};

class LayerReader {
public:
    // Two layers share two cores, so each decoder gets at most two threads.
    static constexpr int maxCodecThreads = 2;
    // Forward of the shown picture by more than this, a seek beats decoding on.
    static constexpr double seekAfterSeconds = 1.0;
    // Requests between two looks at whether the open file is still there.
    static constexpr int recheckEvery = 15;

    LayerReader();
    ~LayerReader();
    LayerReader(const LayerReader&) = delete;
    LayerReader& operator=(const LayerReader&) = delete;

    // The picture of `path` to show at `sourceSeconds` (seconds from the file's first
    // picture): the last one that starts at or before that time plus 1/1200 s. After
    // the last picture the last one stays. A picture behind the one held, or more than
    // seekAfterSeconds ahead of it, is reached through a seek to the key frame at or
    // before the time, never by reading the file from its start. Valid until the next
    // call; a file that cannot be opened or decoded gives its error.
    mediakit::MediaResult<const AVFrame*> frameAt(const std::string& path, double sourceSeconds);

    // The path of the file open now; empty when none.
    const std::string& openPath() const;
    // Where the picture held starts, in source seconds; negative when none is held.
    double heldSeconds() const;
    LayerReaderStats stats() const;
    // Closes the file; the next request opens it again.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::render
