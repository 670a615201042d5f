/*
 * Turns the text a page script returned into a WebBrand. The fallback title stays unless the JSON
 * holds a non-empty string title, and each other field is filled only when its own value is a
 * string that passes its check. A missing, oversized or malformed result therefore still yields a
 * brand with a title, and one bad field does not spoil the rest.
 */
#include "demos/web/web_brand.hpp"

#include "demos/web/css_color.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace kestrova::demos {

namespace {

// Only addresses the logo fetch will take: absolute http or https with a host, or
// a picture given in place. Anything relative or of another scheme gives no logo.
QUrl logoAddress(const QString& text) {
    // StrictMode makes a malformed address invalid instead of letting QUrl repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return {};
    const QString scheme = url.scheme();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) return url;
    if (scheme == QLatin1String("data")) return url;
    return {};
}

}  // namespace

QString brandFallbackTitle(const QUrl& page) {
    const QString host = page.host();
    return host.isEmpty() ? QStringLiteral("Product") : host;
}

WebBrand parseBrand(const std::optional<QString>& result, const QString& fallbackTitle) {
    WebBrand brand;
    brand.title = fallbackTitle;
    // The limit is tested first on UTF-16 units, which avoids encoding a huge string, and again on
    // the encoded bytes, since a single unit can take up to three of them.
    if (!result || result->size() > maxBrandResultBytes) return brand;
    const QByteArray utf8 = result->toUtf8();
    if (utf8.size() > maxBrandResultBytes) return brand;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return brand;
    const QJsonObject o = doc.object();

    if (const QJsonValue v = o.value(QLatin1String("title")); v.isString() && !v.toString().isEmpty()) {
        brand.title = v.toString();
    }
    if (const QJsonValue v = o.value(QLatin1String("tagline")); v.isString()) brand.tagline = v.toString();
    if (const QJsonValue v = o.value(QLatin1String("bg")); v.isString()) {
        // A colour that colorFromCss() refuses leaves bg at its default; accent is treated the
        // same way.
        if (const auto c = colorFromCss(v.toString())) brand.bg = *c;
    }
    if (const QJsonValue v = o.value(QLatin1String("accent")); v.isString()) {
        if (const auto c = colorFromCss(v.toString())) brand.accent = *c;
    }
    if (const QJsonValue v = o.value(QLatin1String("logo")); v.isString()) brand.logoAddress = logoAddress(v.toString());
    return brand;
}

}  // namespace kestrova::demos
