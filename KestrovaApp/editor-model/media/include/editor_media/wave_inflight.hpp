#pragma once
// The paths whose waveform is being extracted right now, so that one file is never
// analysed twice at once. Paths are compared as bytes.
#include <chrono>
#include <string>

namespace kestrova::editor_model {

class WaveInflight {
public:
    // True when the path was free (the caller now holds it), false when another
    // extraction holds it.
    static bool begin(const std::string& path);
    // Releases the path and wakes everyone waiting on it.
    static void end(const std::string& path);
    // Blocks until the path is released or the wait bound passes; true when released.
    static bool waitReleased(const std::string& path);

    // The longest wait (12 s); tests change it.
    static std::chrono::milliseconds waitBound();
    static void setWaitBound(std::chrono::milliseconds bound);
};

}  // namespace kestrova::editor_model
