#pragma once
#include <QSize>

namespace kestrova::shell {

inline constexpr QSize defaultWindowSize{1600, 1000};
inline constexpr QSize minimumWindowSize{960, 600};

// The window's first size: the default, cut to the screen's available area, never
// below the minimum.
QSize initialWindowSize(QSize available);

}  // namespace kestrova::shell
