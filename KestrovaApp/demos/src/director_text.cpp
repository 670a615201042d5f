/*
 * Passes QML calls on to free functions in kestrova::demos, adapting the arguments where QML's
 * number types differ. The demos:: prefix matters: inside a method the bare name would find the
 * method itself.
 */
#include "director_text.hpp"

#include "demos/director/director_labels.hpp"
#include "demos/director/director_phase.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrova::demos::qml {
namespace {

// QML numbers are doubles; counts and sizes outside an unsigned range read as 0.
std::uint64_t count(double value) {
    // Fractions are cut off, so 3.9 gives 3. Negative numbers, NaN and infinities are tested first
    // because converting them to an unsigned type is undefined.
    return std::isfinite(value) && value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

}  // namespace

QString DirectorText::byteLabel(double bytes) const { return demos::byteLabel(count(bytes)); }

QString DirectorText::folderText(const QString& rel) const { return demos::folderText(rel); }

bool DirectorText::fileMatches(const QString& query, const QString& rel) const {
    return demos::fileMatches(query, rel);
}

QString DirectorText::phase(bool isListing, bool isPlanning, bool hasPlan, int fileCount) const {
    // Only whether there are files counts; zero and negative numbers both mean none.
    return rawValue(directorPhase(DirectorState{isListing, isPlanning, hasPlan, fileCount > 0}));
}

QString DirectorText::sceneNumberText(int index) const { return demos::sceneNumberText(index); }

QString DirectorText::durationText(double seconds) const { return demos::durationText(seconds); }

double DirectorText::stepDuration(double seconds, int direction) const {
    return demos::stepDuration(seconds, direction);
}

QString DirectorText::totalsText(int sceneCount, double totalSeconds) const {
    return demos::totalsText(sceneCount, totalSeconds);
}

QString DirectorText::groundingText(double componentCount, int referenceCount) const {
    // Capped while still 64 bits wide: 4294967296 becomes 4294967295 instead of wrapping to 0.
    return demos::groundingText(static_cast<std::uint32_t>(std::min<std::uint64_t>(count(componentCount), UINT32_MAX)),
                                referenceCount);
}

}  // namespace kestrova::demos::qml
