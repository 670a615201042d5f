#pragma once
#include "render/composition/audio_mix.hpp"
#include "render/composition/video_composition.hpp"

#include <memory>

namespace kestrova::render {

// What a player item takes besides its tracks: how to draw and how to mix.
struct Look {
    std::shared_ptr<const VideoComposition> video;
    std::shared_ptr<const AudioMix> audio;  // none without any mixed audio
};

}  // namespace kestrova::render
