#include "render/frames/look_renderer.hpp"

#include "editor_model/media_item.hpp"

#include <algorithm>

namespace kestrova::render {
namespace {

// The tolerance of the active entry: a start a rounding error after t still counts.
constexpr double kStartLead = 0.0001;

editor_model::TimelineClip neutralClip() {
    editor_model::MediaItem none;
    none.kind = editor_model::MediaKind::video;
    return editor_model::TimelineClip::placed(none, 0, 0, 0, std::nullopt);
}

}  // namespace

LookRenderer::LookRenderer(std::vector<LookEntry> entries, QColor background, std::vector<TextOverlay> texts,
                           int width, int height)
    : entries_(std::move(entries)),
      background_(background),
      texts_(std::move(texts)),
      canvas_{std::max(width, 1), std::max(height, 1), 1},
      neutral_(neutralClip()) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const LookEntry& a, const LookEntry& b) { return a.start < b.start; });
}

LookRenderer LookRenderer::fromComposition(const VideoComposition& composition) {
    // Every clip of a single-track composition shows in the instructions that cover
    // it; the first one met gives its interval.
    std::vector<LookEntry> entries;
    std::vector<const CompClip*> seen;
    for (const CompInstruction& in : composition.instructions) {
        for (const CompClip& c : in.clips) {
            const bool known = std::any_of(seen.begin(), seen.end(), [&](const CompClip* s) {
                return s->clip->id == c.clip->id && s->start == c.start;
            });
            if (known) continue;
            seen.push_back(&c);
            entries.push_back(LookEntry{c.start, c.end, c.clip});
        }
    }
    return LookRenderer(std::move(entries), composition.background, composition.texts, composition.renderWidth,
                        composition.renderHeight);
}

const LookEntry* LookRenderer::activeEntry(double t) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->start <= t + kStartLead) return &*it;
    }
    return nullptr;
}

ComposeReport LookRenderer::frame(double t, const SourceFrame& source, VideoFrame& out, double scale) {
    const LookEntry* active = activeEntry(t);
    Layer layer;
    if (active != nullptr) {
        layer = Layer{&*active->clip, source, active->start, active->end, 0};
    } else {
        // Without a clip the source shows as it is, fitted to the canvas.
        layer = Layer{&*neutral_, source, 0, 0, 0};
    }
    Canvas canvas = canvas_;
    canvas.scale = scale;
    return composeFrame(out, canvas, background_, std::span<const Layer>(&layer, 1), texts_, t, workspace_);
}

}  // namespace kestrova::render
