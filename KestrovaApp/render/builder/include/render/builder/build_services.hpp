#pragma once
#include "render/builder/derived_media.hpp"
#include "render/builder/source_probe.hpp"
#include "render/builder/text_painter.hpp"

#include <memory>

namespace kestrova::render {

// What a build asks of the world outside the model. A missing probe answers "no
// tracks" for every file; missing derived media acts as NoDerivedMedia; a missing
// painter gives no captions.
struct BuildServices {
    std::shared_ptr<SourceProbe> probe;
    std::shared_ptr<DerivedMedia> derived;
    std::shared_ptr<TextPainter> textPainter;
};

}  // namespace kestrova::render
