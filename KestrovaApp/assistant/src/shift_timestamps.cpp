/*
 * Moves the clock times inside a text later by a number of seconds. Times are found first and then
 * replaced from the last to the first, and the original text comes back if the shift is unusable
 * or a sum overflows.
 */
#include "assistant/shift_timestamps.hpp"

#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestrova::assistant {
namespace {

QString twoDigits(std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Hours appear from 3600 seconds on: 65 gives 1:05 and 3723 gives 1:02:03.
QString clockText(std::int64_t total) {
    if (total < 3600) return QString::number(total / 60) + QLatin1Char(':') + twoDigits(total % 60);
    return QString::number(total / 3600) + QLatin1Char(':') + twoDigits(total % 3600 / 60) + QLatin1Char(':') +
           twoDigits(total % 60);
}

}  // namespace

QString shiftTimestamps(const QString& text, double seconds) {
    if (!std::isfinite(seconds)) return text;
    const double rounded = std::round(seconds);
    // 2^63 itself does not fit; everything below it does.
    if (rounded <= 0 || rounded >= 9223372036854775808.0) return text;
    const auto shift = static_cast<std::int64_t>(rounded);

    // The guards at both ends keep it from matching part of a longer run of digits and colons.
    static const QRegularExpression stamp(
        QStringLiteral("(?<![\\d:])(\\d{1,2}):([0-5]\\d)(?::([0-5]\\d))?(?![\\d:])"));
    if (!stamp.isValid()) return text;

    std::vector<QRegularExpressionMatch> matches;
    for (auto it = stamp.globalMatch(text); it.hasNext();) matches.push_back(it.next());
    QString out = text;
    // Backwards, because a new time may be longer and would move the positions after it: 59:30
    // plus 45 seconds becomes 1:00:15.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        const std::int64_t a = m->captured(1).toLongLong();
        const std::int64_t b = m->captured(2).toLongLong();
        const bool hours = m->capturedStart(3) >= 0;
        std::int64_t total = hours ? a * 3600 + b * 60 + m->captured(3).toLongLong() : a * 60 + b;
        if (__builtin_add_overflow(total, shift, &total)) return text;
        out.replace(m->capturedStart(0), m->capturedLength(0), clockText(total));
    }
    return out;
}

}  // namespace kestrova::assistant
