#include "versions/rel_time.hpp"

#include <QDateTime>

namespace kestrova::versions {

QString relTime(std::int64_t unixTime, std::int64_t now) {
    if (unixTime < 1) return {};
    // A difference too large for 64 bits is days away whichever way it points.
    std::int64_t d = 0;
    if (__builtin_sub_overflow(now, unixTime, &d)) return QStringLiteral("just now");
    if (d < 60) return QStringLiteral("just now");
    if (d < 3600) return QString::number(d / 60) + QStringLiteral("m ago");
    if (d < 86400) return QString::number(d / 3600) + QStringLiteral("h ago");
    return QString::number(d / 86400) + QStringLiteral("d ago");
}

QString relTime(std::int64_t unixTime) { return relTime(unixTime, QDateTime::currentSecsSinceEpoch()); }

}  // namespace kestrova::versions
