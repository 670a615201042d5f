#pragma once
// The sound of a composition for export: each audio track's files read forward in
// order, placed and stretched as their segments say, and summed with the mix's gains,
// ramps and pans into stereo float samples.
#include "render/composition/built_composition.hpp"

#include "ve_core/expected.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::render {

struct ExportAudioFailure {
    std::string path;      // the file that could not be read
    double seconds = 0;    // composition time where it failed
};

class ExportAudioMix {
public:
    ExportAudioMix(std::shared_ptr<const BuiltComposition> built, int sampleRate);
    ~ExportAudioMix();
    ExportAudioMix(const ExportAudioMix&) = delete;
    ExportAudioMix& operator=(const ExportAudioMix&) = delete;

    // Whether any audio track plays a file: without one the export has no sound track.
    bool hasAudio() const;

    // The next `frames` samples of the mix, from where the last call ended.
    ve_core::expected<void, ExportAudioFailure> next(std::size_t frames, std::vector<float>& left,
                                                     std::vector<float>& right);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::render
