#pragma once
#include <QString>

namespace kestrova::shell::uikit {

// `prefix`, then the fraction as a whole percentage with the fraction of a percent
// dropped (0.999 gives 99), then "%". NaN counts as 0 and the number is held
// within 0 ... 100, so no value reaches an integer conversion out of range.
QString percentText(const QString& prefix, double fraction);

}  // namespace kestrova::shell::uikit
