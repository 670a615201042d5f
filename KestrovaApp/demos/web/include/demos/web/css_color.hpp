#pragma once
// Colours as pages report them (computed styles) and the text colour drawn on them.
#include <QColor>
#include <QString>

#include <optional>

namespace kestrova::demos {

// "#RRGGBB" / "#RRGGBBAA", or any "name(r, g, b[, a])" with red, green and blue on
// 0–255 and opacity 0–1. A nearly transparent colour (opacity below 0.05) counts as
// none, so a page without a background of its own gives no colour.
std::optional<QColor> colorFromCss(const QString& text);

// White on dark colours, black on light ones (mean of red, green and blue against
// one half); white for a colour without an sRGB form.
QColor contrastColor(const QColor& background);

}  // namespace kestrova::demos
