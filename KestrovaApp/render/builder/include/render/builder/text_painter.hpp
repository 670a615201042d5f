#pragma once
#include "render/composition/text_overlay.hpp"

#include "editor_model/timeline_clip.hpp"

#include <optional>

namespace kestrova::render {

// Draws a text clip's caption for a W x H canvas; none when it gives no picture.
// Called from build workers.
class TextPainter {
public:
    virtual ~TextPainter() = default;
    virtual std::optional<TextPicture> paint(const editor_model::TimelineClip& clip, int width,
                                             int height) = 0;
};

}  // namespace kestrova::render
