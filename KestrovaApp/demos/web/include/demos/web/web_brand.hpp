#pragma once
// What a site looks like: its name, one line about it, its logo and two colours.
#include <QColor>
#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrova::demos {

struct WebBrand {
    QString title;
    QString tagline;
    QImage logo;       // null: no logo
    QUrl logoAddress;  // where the logo is to be fetched from (absolute http, https or data)
    QColor bg = Qt::black;
    QColor accent = QColor(0x55, 0x55, 0x55);
};

// A brand script result larger than this counts as no result.
inline constexpr qsizetype maxBrandResultBytes = 1024 * 1024;

// The page's host, or "Product" for an address without one.
QString brandFallbackTitle(const QUrl& page);

// Reads the brand script's JSON result. Missing, malformed or mistyped members
// keep their defaults: the fallback title, no tagline, no logo, black and grey.
WebBrand parseBrand(const std::optional<QString>& result, const QString& fallbackTitle);

}  // namespace kestrova::demos
