#pragma once
// The texts and small rules of the demo director sheet: sizes, folders, the file
// filter, scene numbers, durations and their stepper, and the footer's totals.
#include <QString>

#include <cstdint>

namespace kestrova::demos {

// "1023 B" below 1024 bytes, whole kilobytes from there on ("10240 KB" for 10 MiB).
QString byteLabel(std::uint64_t bytes);
// The folder part of a path relative to the repository; "/" at the root.
QString folderText(const QString& rel);
// True when the query, trimmed of spaces and tabs, is empty or found anywhere in the
// path under full case folding (accents are not folded).
bool fileMatches(const QString& query, const QString& rel);
// The query as fileMatches compares it.
QString foldedQuery(const QString& query);

// "01", "02", ... for the scene at 0-based `index`.
QString sceneNumberText(int index);
// "6.0s", "12.5s".
QString durationText(double seconds);
// Half a second up (direction > 0) or down from `seconds`, held within 1 ... 30.
double stepDuration(double seconds, int direction);
inline constexpr double shortestScene = 1;
inline constexpr double longestScene = 30;

// "<n> scenes · <s> seconds", the seconds rounded half away from zero.
QString totalsText(int sceneCount, double totalSeconds);
// "<c> components · <r> references".
QString groundingText(std::uint32_t componentCount, int referenceCount);

}  // namespace kestrova::demos
