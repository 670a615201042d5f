#pragma once
// The title and call-to-action cards of a web demo, drawn from the site's brand.
#include "demos/web/web_brand.hpp"

#include <QImage>
#include <QSize>
#include <QString>

namespace kestrova::demos {

// The one family every card is set in.
inline const QString cardFontFamily = QStringLiteral("DejaVu Sans");
inline const QString ctaLabel = QStringLiteral("Try it free");

// The brand's background with a soft centred glow, the logo (when there is one),
// the headline, the sub-line (when not empty) and, with `cta`, a button in the
// brand's accent colour.
QImage card(const WebBrand& brand, const QString& headline, const QString& sub, QSize size, bool cta);

}  // namespace kestrova::demos
