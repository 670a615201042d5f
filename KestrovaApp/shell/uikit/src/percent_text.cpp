/*
 * Formats a fraction as a whole percentage after a prefix.
 */
#include "shell/uikit/percent_text.hpp"

#include <cmath>

namespace kestrova::shell::uikit {

QString percentText(const QString& prefix, double fraction) {
    double percent = fraction * 100.0;
    if (std::isnan(percent)) percent = 0;
    percent = std::trunc(percent);
    if (percent < 0) percent = 0;
    // Infinity passes through trunc unchanged and is caught here, before the cast.
    if (percent > 100) percent = 100;
    return prefix + QString::number(static_cast<int>(percent)) + QLatin1Char('%');
}

}  // namespace kestrova::shell::uikit
