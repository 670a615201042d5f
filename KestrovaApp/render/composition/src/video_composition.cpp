#include "render/composition/video_composition.hpp"

#include <algorithm>

namespace kestrova::render {

void VideoComposition::index(const Composition* tracks) {
    std::vector<double> ends;
    ends.reserve(instructions.size());
    for (const CompInstruction& i : instructions) ends.push_back(i.end);
    instructionEnds.assign(ends);
    lookupLines.assign(instructions.size() * kLookupLines, nullptr);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const CompInstruction& in = instructions[i];
        const void** lines = lookupLines.data() + i * kLookupLines;
        lines[0] = &in;
        lines[1] = in.clips.data();
        if (tracks == nullptr) continue;
        const MediaTime at = MediaTime::fromSeconds(in.start, 600000);
        std::size_t next = 2;
        for (const CompClip& c : in.clips) {
            if (next + 2 > kLookupLines) break;
            const Track* track = tracks->track(c.trackID);
            if (track == nullptr) continue;
            const Segment* s = track->segmentAt(at);
            if (s == nullptr) continue;
            lines[next++] = s;
            const auto position = static_cast<std::size_t>(s - track->segments.data());
            if (position < track->segmentEndTicks.size()) lines[next++] = track->segmentEndTicks.keys().data() + position;
        }
    }
}

const CompInstruction* VideoComposition::instructionAt(double seconds) const {
    if (instructions.empty()) return nullptr;
    const double t = seconds + lookupLead;
    if (instructionEnds.size() == instructions.size()) {
        const bool hinted = lookupLines.size() == instructions.size() * kLookupLines;
        // While the line of ends is read, the hints of all its instructions are fetched.
        std::size_t e = instructionEnds.upperBound(t, [&](std::size_t first) {
            if (!hinted) return;
            const std::size_t last = std::min(first + BoundaryIndex<double>::kPerLine, instructions.size());
            for (std::size_t i = first; i < last; ++i) __builtin_prefetch(lookupLines.data() + i * kLookupLines);
        });
        if (e == instructions.size()) e = instructions.size() - 1;
        if (hinted) {
            const void* const* lines = lookupLines.data() + e * kLookupLines;
            for (std::size_t k = 0; k < kLookupLines; ++k) __builtin_prefetch(lines[k]);
        }
        return &instructions[e];
    }
    auto it = std::upper_bound(instructions.begin(), instructions.end(), t,
                               [](double x, const CompInstruction& i) { return x < i.end; });
    if (it == instructions.end()) return &instructions.back();
    return &*it;
}

}  // namespace kestrova::render
