#pragma once
#include "render/composition/boundary_index.hpp"
#include "render/composition/comp_instruction.hpp"
#include "render/composition/composition.hpp"
#include "render/composition/text_overlay.hpp"

#include <QColor>

#include <vector>

namespace kestrova::render {

// How much drawing a composition needs: `plain` has no clip with a look, no dissolve
// and no caption, so a consumer may take a fast path; `look` has looks or captions;
// `transition` has a dissolve. All three draw the same instructions.
enum class VideoCompositionKind { plain, look, transition };

// How the pictures of a composition are drawn, for every time of [0, duration).
struct VideoComposition {
    // Seconds of lead a frame lookup takes, so a boundary a rounding error away
    // from a frame time never shows the clip before it.
    static constexpr double lookupLead = 0.0001;

    VideoCompositionKind kind = VideoCompositionKind::plain;
    int renderWidth = 0;
    int renderHeight = 0;
    MediaTime frameDuration{1, 30};
    QColor background{0, 0, 0, 255};
    std::vector<CompInstruction> instructions;  // in time order
    std::vector<TextOverlay> texts;             // in model order; later ones on top
    // Where each instruction ends, packed for lookups (random times touch few cache
    // lines, playback order starts from the last answer). Made by index(); empty
    // means instructionAt searches `instructions` itself.
    BoundaryIndex<double> instructionEnds;
    // For each instruction, where a frame lookup reads next: the segment its bottom
    // clip plays at the instruction's start, and that segment's line of ends. Small
    // and contiguous, so the hints of a long timeline stay in cache and a random
    // frame time fetches the instruction and the segment at once instead of one after
    // the other. Only ever prefetched, never read: a copy whose hints point into the
    // original still answers right.
    struct LookupHint {
        const Segment* segment = nullptr;
        const void* segmentEnds = nullptr;
    };
    std::vector<LookupHint> lookupHints;

    VideoComposition() = default;
    VideoComposition(const VideoComposition&) = default;
    VideoComposition(VideoComposition&&) = default;
    VideoComposition& operator=(const VideoComposition&) = default;
    VideoComposition& operator=(VideoComposition&&) = default;
    ~VideoComposition();

    // Fills instructionEnds from instructions, and the lookup hints from them and
    // `tracks` when given; call again after changing either.
    void index(const Composition* tracks = nullptr);

    // The instruction holding t + lookupLead; the next one in a stretch without an
    // instruction; the last one past the end; none without instructions.
    const CompInstruction* instructionAt(double seconds) const;
};

}  // namespace kestrova::render
