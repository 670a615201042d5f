/*
 * Makes the small labels and icon names for media items. badgeFor() picks between a fixed word, a
 * length from durationLabel() and nothing, while kindSymbol() maps a media kind to an icon name.
 */
#include "timeline/media_badge.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrova::timeline {

// Minutes and two-digit seconds, after rounding to whole seconds: 59.5 gives 1:00 and -75.4 gives
// -1:15. There is no hour part, so 3600 reads 60:00. NaN counts as 0.
QString durationLabel(double seconds) {
    if (std::isnan(seconds)) seconds = 0;
    const double rounded = std::round(seconds);  // halves away from zero
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
    std::int64_t d = 0;
    // 2^63 is exactly representable; anything at or past it saturates.
    if (rounded >= 9223372036854775808.0) {
        d = top;
    } else if (rounded <= -9223372036854775808.0) {
        d = bottom;
    } else {
        d = static_cast<std::int64_t>(rounded);
    }
    // Taken after rounding, so -0.4 reads 0:00 without a sign.
    const bool negative = d < 0;
    // Magnitudes as unsigned so the lowest value has one too.
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(d)
                                             : static_cast<std::uint64_t>(d);
    const std::uint64_t minutes = magnitude / 60;
    const std::uint64_t secs = magnitude % 60;
    // The sign is a separate part because the minutes are unsigned; at -5 seconds they are 0 and
    // could not carry it.
    return QStringLiteral("%1%2:%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(minutes)
        .arg(secs, 2, 10, QLatin1Char('0'));
}

std::optional<QString> badgeFor(const editor_model::MediaItem& item) {
    // Tested before the duration, since an image can have one too and would otherwise be labelled
    // with a length.
    if (item.kind == editor_model::MediaKind::image) return QStringLiteral("IMAGE");
    // Zero, negative and NaN durations give no badge.
    if (item.duration > 0) return durationLabel(item.duration);
    return std::nullopt;
}

QString kindSymbol(editor_model::MediaKind kind) {
    switch (kind) {
    case editor_model::MediaKind::video: return QStringLiteral("film");
    case editor_model::MediaKind::image: return QStringLiteral("photo");
    case editor_model::MediaKind::text: return QStringLiteral("textformat");
    case editor_model::MediaKind::audio: return QStringLiteral("waveform");
    }
    // Reached just for a value outside the four kinds above.
    return QStringLiteral("film");
}

}  // namespace kestrova::timeline
