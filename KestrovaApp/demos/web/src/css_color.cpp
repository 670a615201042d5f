/*
 * Turns CSS colour text into a QColor, and picks black or white to stand out against a colour.
 * Text starting with `#` goes to the shared colour parser; other text is read as comma-separated
 * numbers between brackets. Text that cannot be read gives nullopt, so the choice of a default
 * stays with the caller.
 */
#include "demos/web/css_color.hpp"

#include "shell/uikit/color_text.hpp"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kestrova::demos {

namespace {

QString trimBlanks(QString text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t'))) ++start;
    while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t'))) --end;
    return text.mid(start, end - start);
}

// A plain finite decimal: sign, digits, point, exponent. Words such as "inf" or
// "nan" and percentages are not numbers here.
std::optional<double> decimal(const QString& piece) {
    if (piece.isEmpty()) return std::nullopt;
    for (QChar c : piece) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'0' && u <= u'9') || u == u'.' || u == u'-' || u == u'+' || u == u'e' || u == u'E';
        if (!ok) return std::nullopt;
    }
    bool ok = false;
    const double value = piece.toDouble(&ok);
    // The right characters can still make no number: "1-2" and "1e999" are refused here.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

double unit(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

std::optional<QColor> colorFromCss(const QString& text) {
    const QString s = trimBlanks(text).toLower();
    if (s.startsWith(QLatin1Char('#'))) {
        const auto rgba = shell::uikit::parseColorText(s.toStdString());
        if (!rgba) return std::nullopt;
        return QColor::fromRgbF(static_cast<float>(rgba->red), static_cast<float>(rgba->green),
                                static_cast<float>(rgba->blue), static_cast<float>(rgba->opacity));
    }
    const qsizetype open = s.indexOf(QLatin1Char('('));
    if (open < 0) return std::nullopt;
    const qsizetype close = s.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0) return std::nullopt;
    QStringList pieces;
    for (const QString& piece : s.mid(open + 1, close - open - 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        pieces << piece.trimmed();
    }
    if (pieces.size() < 3) return std::nullopt;
    double channel[3];
    for (int i = 0; i < 3; ++i) {
        const auto v = decimal(pieces[i]);
        if (!v) return std::nullopt;
        // Channels run from 0 to 255 and are clamped: 51 becomes 0.2, and 300 becomes 1.0.
        channel[i] = unit(*v / 255.0);
    }
    double alpha = 1.0;
    if (pieces.size() > 3) {
        // A fourth piece that is not a plain number leaves the colour opaque instead of failing
        // the parse.
        if (const auto a = decimal(pieces[3])) alpha = *a;
    }
    // An almost invisible colour counts as none, so "rgba(0, 0, 0, 0)" gives nullopt and not
    // black.
    if (alpha < 0.05) return std::nullopt;
    return QColor::fromRgbF(static_cast<float>(channel[0]), static_cast<float>(channel[1]),
                            static_cast<float>(channel[2]), static_cast<float>(unit(alpha)));
}

QColor contrastColor(const QColor& background) {
    if (!background.isValid()) return Qt::white;
    const QColor rgb = background.toRgb();
    // A plain average, not weighted by how bright each channel looks: pure green averages 0.33 and
    // gets white, yellow averages 0.67 and gets black.
    const double mean = (rgb.redF() + rgb.greenF() + rgb.blueF()) / 3.0;
    return mean < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace kestrova::demos
