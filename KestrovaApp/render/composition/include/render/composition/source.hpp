#pragma once
#include <string>

namespace kestrova::render {

enum class SourceKind {
    file,   // a media file: its first video stream on a video track, first audio stream on an audio track
    still,  // a picture shown unchanged at every time, fitted to fitWidth x fitHeight
};

// What a segment of a track plays.
struct Source {
    SourceKind kind = SourceKind::file;
    std::string path;  // absolute, UTF-8
    int fitWidth = 0;  // stills only
    int fitHeight = 0;

    static Source file(std::string path) { return Source{SourceKind::file, std::move(path), 0, 0}; }
    static Source still(std::string path, int width, int height) {
        return Source{SourceKind::still, std::move(path), width, height};
    }

    friend bool operator==(const Source&, const Source&) = default;
};

}  // namespace kestrova::render
