#pragma once
// What the web demo sheet shows for a controller's state, and how its screen grid
// is laid out.
#include <QString>

namespace kestrova::demos {

enum class WebDemoPhase {
    address,  // nothing captured and nothing running: the address field
    capture,  // a capture is running: its progress
    picking,  // screens captured: the grid, which also shows a running render
};

struct WebDemoSheetState {
    bool hasSections = false;
    bool isCapturing = false;
};

// First match wins: no screens and no capture → address; a capture → capture;
// otherwise picking.
WebDemoPhase webDemoPhase(const WebDemoSheetState& state);

// "4 of 6 selected".
QString selectedCountText(int selected, int total);

// Columns at least `minimum` wide, `spacing` apart, that fit in `width`: never
// fewer than one (a width that is not a finite number gives one).
int adaptiveColumns(double width, double minimum, double spacing);

}  // namespace kestrova::demos
