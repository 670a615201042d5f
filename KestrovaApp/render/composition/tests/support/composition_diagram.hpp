#pragma once
// Draws a built composition for a person to look at: tracks as rows of segments,
// instruction boundaries as vertical lines, the drawing order of each instruction
// listed below.
#include "render/composition/built_composition.hpp"

#include <QImage>

#include <string>

namespace kestrova::render::testing {

QImage compositionDiagram(const BuiltComposition& built, const std::string& title);

// Writes `<dir>/<name>.png` and `<dir>/<name>.txt` (the describe() text) under the
// test artifacts folder's "composition" subfolder; false when either cannot be written.
bool writeCompositionArtifacts(const BuiltComposition& built, const std::string& artifactsDir,
                               const std::string& name);

}  // namespace kestrova::render::testing
