#pragma once
// The levels one audio clip draws: a range of its media item's waveform, held
// without copying the values.
#include "editor_model/waveform.hpp"

#include <QMetaType>

#include <cstddef>
#include <span>

namespace kestrova::timeline {

struct WaveSlice {
    editor_model::Waveform wave;
    std::size_t lo = 0;
    std::size_t hi = 0;  // one past the last

    std::span<const float> values() const {
        const auto all = wave.values();
        if (lo >= hi || hi > all.size()) return {};
        return all.subspan(lo, hi - lo);
    }
    friend bool operator==(const WaveSlice& a, const WaveSlice& b) {
        return a.wave.identity() == b.wave.identity() && a.lo == b.lo && a.hi == b.hi;
    }
};

}  // namespace kestrova::timeline

Q_DECLARE_METATYPE(kestrova::timeline::WaveSlice)
