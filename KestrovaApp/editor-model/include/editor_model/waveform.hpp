#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kestrova::editor_model {

// Peak levels of a file's sound, 0 (silence) to 1, in time order. A handle to one
// immutable list: a media item, every audio clip placed from it and every undo
// snapshot hold the same values without copying them.
class Waveform {
public:
    Waveform() = default;
    explicit Waveform(std::vector<float> values);

    std::size_t size() const { return values_ ? values_->size() : 0; }
    bool empty() const { return size() == 0; }
    std::span<const float> values() const;
    float operator[](std::size_t i) const { return (*values_)[i]; }
    // Largest value; 0 for an empty waveform.
    float peak() const;
    // Where the values live; equal for two handles of the same list.
    const void* identity() const { return values_.get(); }

private:
    std::shared_ptr<const std::vector<float>> values_;
};

}  // namespace kestrova::editor_model
