#pragma once
// The poster of one media file: its cached thumbnail, the image itself, or a frame
// near its start. Blocking; runs on the media pool, never on the main thread.
#include <QImage>
#include <QSize>

#include <optional>
#include <string>

namespace kestrova::shell::browser {

inline constexpr QSize posterBounds{400, 230};

// Half the duration, at most 0.5 s and at least 0; a duration that is not a number
// gives 0.5 s, and one that could not be loaded (none) gives 0.
double posterGrabTime(std::optional<double> duration);

// None when nothing can be shown; the card then keeps its placeholder. Every file is
// opened through the media kit's gate, so a FIFO or a device is refused at once.
std::optional<QImage> posterFor(const std::string& mediaPath);

}  // namespace kestrova::shell::browser
