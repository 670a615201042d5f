#include "render/player/audio_output.hpp"

#include <cstdlib>
#include <cstring>

namespace kestrova::render {

bool audioOutputDisabled() {
    const char* choice = std::getenv("KESTROVA_AUDIO_OUTPUT");
    return choice != nullptr && std::strcmp(choice, "none") == 0;
}

std::unique_ptr<AudioOutput> makeSystemAudioOutput(std::function<void(float*, int)>) {
    return nullptr;
}

}  // namespace kestrova::render
