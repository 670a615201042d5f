#include "render/composition/video_composition.hpp"

#include <algorithm>

namespace kestrova::render {

void VideoComposition::index() {
    std::vector<double> ends;
    ends.reserve(instructions.size());
    for (const CompInstruction& i : instructions) ends.push_back(i.end);
    instructionEnds.assign(ends);
}

const CompInstruction* VideoComposition::instructionAt(double seconds) const {
    if (instructions.empty()) return nullptr;
    const double t = seconds + lookupLead;
    if (instructionEnds.size() == instructions.size()) {
        const std::size_t e = instructionEnds.upperBound(t);
        return e == instructions.size() ? &instructions.back() : &instructions[e];
    }
    auto it = std::upper_bound(instructions.begin(), instructions.end(), t,
                               [](double x, const CompInstruction& i) { return x < i.end; });
    if (it == instructions.end()) return &instructions.back();
    return &*it;
}

}  // namespace kestrova::render
