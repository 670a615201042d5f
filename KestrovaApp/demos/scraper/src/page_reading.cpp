#include "demos/scraper/page_reading.hpp"

#include "demos/web/css_color.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace kestrova::demos {

namespace {

// The texts of a list member, at most `limit` of them; entries of other types are
// skipped, and a member that is not a list gives none.
QStringList texts(const QJsonValue& value, qsizetype limit) {
    QStringList out;
    if (!value.isArray()) return out;
    for (const QJsonValue& entry : value.toArray()) {
        if (out.size() >= limit) break;
        if (entry.isString()) out << entry.toString();
    }
    return out;
}

}  // namespace

QString pageHost(const QUrl& page) {
    const QString host = page.host();
    return host.isEmpty() ? page.toString() : host;
}

WebDemoResult<PageReading> readScrapeResult(const QString& text, const QUrl& page) {
    const auto unreadable = [] { return ve_core::unexpected(WebDemoError::writer(unreadablePageText)); };
    if (text.size() > maxScrapeResultBytes) return unreadable();
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > maxScrapeResultBytes) return unreadable();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return unreadable();
    const QJsonObject o = doc.object();

    PageReading r;
    r.host = pageHost(page);
    const QString host = page.host();
    r.title = host.isEmpty() ? QStringLiteral("Product") : host;
    if (const QJsonValue v = o.value(QLatin1String("title")); v.isString() && !v.toString().isEmpty()) {
        r.title = v.toString();
    }
    if (const QJsonValue v = o.value(QLatin1String("tagline")); v.isString()) r.tagline = v.toString();
    r.copy = texts(o.value(QLatin1String("copy")), maxCopyTexts);
    r.fonts = texts(o.value(QLatin1String("fonts")), maxCopyTexts);
    if (const QJsonValue v = o.value(QLatin1String("bg")); v.isString()) {
        if (const auto c = colorFromCss(v.toString())) r.bg = *c;
    }
    if (const QJsonValue v = o.value(QLatin1String("accent")); v.isString()) {
        if (const auto c = colorFromCss(v.toString())) r.accent = *c;
    }
    if (const QJsonValue v = o.value(QLatin1String("logo")); v.isString()) r.logo = v.toString();
    r.images = texts(o.value(QLatin1String("images")), maxImageEntries);
    return r;
}

}  // namespace kestrova::demos
