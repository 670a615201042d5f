/*
 * Makes the short texts the sheet shows for files, scenes and totals, and holds the rules for
 * filtering files and stepping a scene's length. The functions keep no state, so each result
 * depends on the arguments alone.
 */
#include "demos/director/director_labels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kestrova::demos {

QString byteLabel(std::uint64_t bytes) {
    if (bytes < 1024) return QString::fromStdString(fmt::format("{} B", bytes));
    // Whole division rounds down: 2047 bytes read "1 KB" and 2048 read "2 KB".
    return QString::fromStdString(fmt::format("{} KB", bytes / 1024));
}

QString folderText(const QString& rel) {
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    // "src/ui/main.qml" gives "src/ui"; a file at the top of the repository gives "/".
    return slash < 0 ? QStringLiteral("/") : rel.left(slash);
}

QString foldedQuery(const QString& query) {
    // Horizontal white space only: a line break typed into the filter stays part of it.
    qsizetype begin = 0;
    qsizetype end = query.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(query[begin])) ++begin;
    while (end > begin && blank(query[end - 1])) --end;
    // Case folding suits comparison across scripts better than lower case; fileMatches folds the
    // path the same way.
    return query.mid(begin, end - begin).toCaseFolded();
}

bool fileMatches(const QString& query, const QString& rel) {
    const QString folded = foldedQuery(query);
    // A blank filter matches every file.
    return folded.isEmpty() || rel.toCaseFolded().contains(folded);
}

// The index counts from zero: 0 gives "01" and 99 gives "100".
QString sceneNumberText(int index) { return QString::fromStdString(fmt::format("{:02d}", index + 1)); }

QString durationText(double seconds) { return QString::fromStdString(fmt::format("{:.1f}s", seconds)); }

double stepDuration(double seconds, int direction) {
    // A value that is no number steps from the shortest length, never into the scene.
    const double from = std::isfinite(seconds) ? seconds : shortestScene;
    const double step = direction > 0 ? 0.5 : direction < 0 ? -0.5 : 0;
    // Clamped after the step, so a length already outside the range comes back to its nearest end,
    // even with direction 0.
    return std::clamp(from + step, shortestScene, longestScene);
}

QString totalsText(int sceneCount, double totalSeconds) {
    // Rounded here because formatting alone would take a half to the even number: 12.5 gives 13,
    // not 12.
    const double rounded = std::isfinite(totalSeconds) ? std::round(totalSeconds) : 0;
    return QString::fromStdString(fmt::format("{} scenes · {:.0f} seconds", sceneCount, rounded));
}

QString groundingText(std::uint32_t componentCount, int referenceCount) {
    return QString::fromStdString(fmt::format("{} components · {} references", componentCount, referenceCount));
}

}  // namespace kestrova::demos
