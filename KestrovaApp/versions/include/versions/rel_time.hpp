#pragma once
// The age of a commit in words, as the history shows it.
#include <QString>

#include <cstdint>

namespace kestrova::versions {

// "" when no time was recorded (below 1), "just now" under a minute (a time
// ahead of `now` included), then whole minutes, hours or days: "5m ago".
QString relTime(std::int64_t unixTime, std::int64_t now);
// The same against the wall clock's current second.
QString relTime(std::int64_t unixTime);

}  // namespace kestrova::versions
