#pragma once
struct AVFrame;

namespace kestrova::render {

// How a stream asks for its pictures to be shown: turned clockwise by a multiple of
// 90 degrees, after an optional left-right flip (from the stream's display matrix).
struct SourceOrientation {
    int rotationCw = 0;  // 0, 90, 180 or 270; anything else reads as the nearest of those
    bool mirrored = false;
};

// One decoded source picture handed to the renderer; no frame means the track gave none.
struct SourceFrame {
    const AVFrame* frame = nullptr;
    SourceOrientation orientation;
};

}  // namespace kestrova::render
