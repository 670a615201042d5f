#include "render/composition/video_composition.hpp"

#include <algorithm>

namespace kestrova::render {

const CompInstruction* VideoComposition::instructionAt(double seconds) const {
    if (instructions.empty()) return nullptr;
    const double t = seconds + lookupLead;
    auto it = std::upper_bound(instructions.begin(), instructions.end(), t,
                               [](double x, const CompInstruction& i) { return x < i.end; });
    if (it == instructions.end()) return &instructions.back();
    return &*it;
}

}  // namespace kestrova::render
