#include "render/composition/video_composition.hpp"

#include <algorithm>

namespace kestrova::render {
namespace {

// Both cache lines an object of `size` bytes at p may span.
void prefetchObject(const void* p, std::size_t size) {
    if (p == nullptr) return;
    const auto* bytes = static_cast<const char*>(p);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + size - 1);
}

}  // namespace

VideoComposition::~VideoComposition() {
    // Releasing a clip writes its shared count, a wait for memory per clip on a long
    // timeline: fetch the counts of the instructions a few ahead meanwhile.
    constexpr std::size_t ahead = 4;
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        if (i + ahead < instructions.size()) {
            for (const CompClip& c : instructions[i + ahead].clips) __builtin_prefetch(c.clip.payloadAddress(), 1);
        }
        instructions[i].clips.clear();
    }
}

void VideoComposition::index(const Composition* tracks) {
    std::vector<double> ends;
    ends.reserve(instructions.size());
    for (const CompInstruction& i : instructions) ends.push_back(i.end);
    instructionEnds.assign(ends);
    lookupHints.assign(instructions.size(), LookupHint{});
    // Instructions come in time order, so each track's segment is found by walking
    // on from the one found for the instruction before.
    std::vector<std::size_t> cursors(tracks != nullptr ? tracks->tracks.size() : 0, 0);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const CompInstruction& in = instructions[i];
        LookupHint& hint = lookupHints[i];
        if (tracks == nullptr || in.clips.empty()) continue;
        const MediaTime at = MediaTime::fromSeconds(in.start, 600000);
        const Track* track = tracks->track(in.clips.front().trackID);
        if (track == nullptr) continue;
        std::size_t& k = cursors[static_cast<std::size_t>(track - tracks->tracks.data())];
        const std::vector<Segment>& segments = track->segments;
        // The first segment ending after `at`; its ends are read from the packed
        // ticks when there are some, so the segments themselves stay untouched.
        const std::span<const std::int64_t> ends = track->segmentEndTicks.keys();
        if (track->segmentEndScale > 0 && ends.size() == segments.size()) {
            while (k < ends.size() && !(at < MediaTime{ends[k], track->segmentEndScale})) ++k;
        } else {
            while (k < segments.size() && !(at < segments[k].target.end())) ++k;
        }
        if (k == segments.size()) continue;
        hint.segment = &segments[k];
        hint.segmentEnds = track->segmentEndTicks.keyAddress(k);
    }
}

const CompInstruction* VideoComposition::instructionAt(double seconds) const {
    if (instructions.empty()) return nullptr;
    const double t = seconds + lookupLead;
    if (instructionEnds.size() == instructions.size()) {
        const bool hinted = lookupHints.size() == instructions.size();
        // While the line of ends is read, the hints of all its instructions are fetched.
        const LookupHint* hints = lookupHints.data();
        const std::size_t count = lookupHints.size();
        auto fetchHints = [hints, count](std::size_t first) {
            const auto* from = reinterpret_cast<const char*>(hints + first);
            const std::size_t bytes = std::min(BoundaryIndex<double>::kPerLine, count - first) * sizeof(LookupHint);
            for (std::size_t k = 0; k < bytes; k += 64) __builtin_prefetch(from + k);
        };
        std::size_t e = hinted ? instructionEnds.upperBound(t, fetchHints) : instructionEnds.upperBound(t);
        if (e == instructions.size()) e = instructions.size() - 1;
        const CompInstruction& in = instructions[e];
        prefetchObject(&in.clips, sizeof(in.clips));
        if (hinted) {
            const LookupHint& hint = lookupHints[e];
            // The two ranges a lookup reads lead the segment.
            prefetchObject(hint.segment, 2 * sizeof(TimeRange));
            __builtin_prefetch(hint.segmentEnds);
        }
        return &in;
    }
    auto it = std::upper_bound(instructions.begin(), instructions.end(), t,
                               [](double x, const CompInstruction& i) { return x < i.end; });
    if (it == instructions.end()) return &instructions.back();
    return &*it;
}

}  // namespace kestrova::render
