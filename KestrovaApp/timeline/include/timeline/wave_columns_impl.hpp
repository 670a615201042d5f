/*
 * Walks the visible columns, finds the largest level in each one's slice and hands the caller a
 * bar placed relative to the part's start.
 */
#pragma once
// The loop of waveBars, inline so painting pays no call per column.
#include <algorithm>
#include <cmath>

namespace kestrova::timeline {

template <class Out>
void waveBars(std::span<const float> samples, double clipWidth, VisiblePart part, double canvasHeight,
              double volumeDb, Out&& out) {
    const std::size_t n = samples.size();
    if (n == 0) return;
    const ColumnRange cols = visibleColumns(part);
    const double usable = canvasHeight - 2;
    for (long long x = cols.first; x <= cols.last; ++x) {
        const SampleRange r = waveColumnSamples(static_cast<double>(x), clipWidth, n);
        // Starting from 0 makes a slice of negative levels read as silence; a NaN level loses the
        // comparison and is skipped.
        float largest = 0;
        for (std::size_t i = r.lo; i < r.hi; ++i) largest = std::max(largest, samples[i]);
        out(WaveBar{static_cast<double>(x) - part.start, waveBarHeight(waveLevel(largest, volumeDb), usable)});
    }
}

}  // namespace kestrova::timeline
