#pragma once
// The fixed system prompts of the demo generator's two model requests.
#include <string_view>

namespace ve_brain::demo {

// Tells the director model the storyboard rules and the exact JSON shape to answer with.
extern const std::string_view director_system_prompt;
// Tells the synthesis model how one scene's HTML document must be built.
extern const std::string_view synth_system_prompt;

}  // namespace ve_brain::demo
