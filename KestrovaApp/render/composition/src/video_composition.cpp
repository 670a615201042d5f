#include "render/composition/video_composition.hpp"

#include <algorithm>

namespace kestrova::render {

void VideoComposition::index() {
    instructionEnds.clear();
    instructionEnds.reserve(instructions.size());
    for (const CompInstruction& i : instructions) instructionEnds.push_back(i.end);
}

const CompInstruction* VideoComposition::instructionAt(double seconds) const {
    if (instructions.empty()) return nullptr;
    const double t = seconds + lookupLead;
    if (instructionEnds.size() == instructions.size()) {
        auto e = std::upper_bound(instructionEnds.begin(), instructionEnds.end(), t);
        if (e == instructionEnds.end()) return &instructions.back();
        return &instructions[static_cast<std::size_t>(e - instructionEnds.begin())];
    }
    auto it = std::upper_bound(instructions.begin(), instructions.end(), t,
                               [](double x, const CompInstruction& i) { return x < i.end; });
    if (it == instructions.end()) return &instructions.back();
    return &*it;
}

}  // namespace kestrova::render
