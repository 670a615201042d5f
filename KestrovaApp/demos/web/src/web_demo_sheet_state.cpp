/*
 * Pure helpers for the demo sheet: the phase to show, where a running capture wins even if
 * sections exist, the selection count text and the number of grid columns.
 */
#include "demos/web/web_demo_sheet_state.hpp"

#include <cmath>
#include <limits>

namespace kestrova::demos {

WebDemoPhase webDemoPhase(const WebDemoSheetState& state) {
    if (!state.hasSections && !state.isCapturing) return WebDemoPhase::address;
    if (state.isCapturing) return WebDemoPhase::capture;
    return WebDemoPhase::picking;
}

QString selectedCountText(int selected, int total) {
    return QStringLiteral("%1 of %2 selected").arg(selected).arg(total);
}

int adaptiveColumns(double width, double minimum, double spacing) {
    const double step = minimum + spacing;
    if (!std::isfinite(width) || !std::isfinite(step) || step <= 0) return 1;
    // n columns need n * minimum + (n - 1) * spacing, hence the extra spacing on top. Width 500,
    // minimum 160 and spacing 10 give 510 / 170 = 3.
    const double columns = std::floor((width + spacing) / step);
    if (!(columns >= 1)) return 1;
    // A huge width still gives a count an int can hold.
    if (columns > 1000) return 1000;
    return static_cast<int>(columns);
}

}  // namespace kestrova::demos
