/*
 * Fits the window's first size to the screen, where a side of zero or less sets no limit.
 */
#include "shell/app/window_size.hpp"

#include <algorithm>

namespace kestrova::shell {

QSize initialWindowSize(QSize available) {
    int w = defaultWindowSize.width();
    int h = defaultWindowSize.height();
    if (available.width() > 0) w = std::min(w, available.width());
    if (available.height() > 0) h = std::min(h, available.height());
    // 800 by 500 gives 960 by 600.
    return {std::max(w, minimumWindowSize.width()), std::max(h, minimumWindowSize.height())};
}

}  // namespace kestrova::shell
