#pragma once
// How long a capture waits; tests shorten these.
#include <QSize>

#include <chrono>

namespace kestrova::demos {

struct CaptureTiming {
    std::chrono::milliseconds settle{1200};      // after the load, for the page to settle
    std::chrono::milliseconds scroll{450};       // after each scroll, before the snapshot
    std::chrono::milliseconds loadTimeout{60'000};
};

// The capture page's viewport, also the snapshot size and the scroll step.
inline constexpr QSize captureSize{1280, 800};
inline constexpr int maxScreens = 8;
inline constexpr int preselectedScreens = 5;

// Screens needed to show a page `pageHeight` pixels high `viewportHeight` at a time:
// at least one, at most eight.
int screenCount(double pageHeight, int viewportHeight);

}  // namespace kestrova::demos
