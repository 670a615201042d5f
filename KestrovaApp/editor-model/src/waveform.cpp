#include "editor_model/waveform.hpp"

#include <algorithm>

namespace kestrova::editor_model {

Waveform::Waveform(std::vector<float> values) {
    // An empty list needs no allocation: the null handle already means "no values".
    if (!values.empty()) {
        values_ = std::make_shared<const std::vector<float>>(std::move(values));
    }
}

std::span<const float> Waveform::values() const {
    if (!values_) return {};
    return {values_->data(), values_->size()};
}

float Waveform::peak() const {
    float best = 0.0f;
    for (float v : values()) {
        // NaN never wins a comparison, so a damaged value cannot make the peak NaN.
        if (v > best) best = v;
    }
    return best;
}

}  // namespace kestrova::editor_model
