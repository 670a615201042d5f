#pragma once
#include <string>

namespace kestrova::render {

// What a build needs to know of a media file before placing it.
struct ProbeInfo {
    int videoTracks = 0;
    int audioTracks = 0;
    double duration = 0;  // seconds; 0 when unknown

    friend bool operator==(const ProbeInfo&, const ProbeInfo&) = default;
};

// Answers for media files. Called from build workers, possibly several at once; a
// file that cannot be read answers "no tracks, duration 0".
class SourceProbe {
public:
    virtual ~SourceProbe() = default;
    virtual ProbeInfo probe(const std::string& path) = 0;
};

}  // namespace kestrova::render
