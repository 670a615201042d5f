#pragma once
#include "render/composition/composition.hpp"
#include "render/composition/look.hpp"

#include "editor_model/session/preview_builder.hpp"

#include <memory>
#include <string>

namespace kestrova::render {

// One build's result: the tracks, and the look that draws and mixes them. The
// preview player, file export and the frame renderer all read this and nothing else.
struct BuiltComposition final : editor_model::BuiltComposition {
    BuiltComposition(std::shared_ptr<const Composition> composition, std::shared_ptr<const Look> look)
        : composition(std::move(composition)), look(std::move(look)) {}

    std::shared_ptr<const Composition> composition;
    std::shared_ptr<const Look> look;
};

// A deterministic text of the tracks, segments, instructions and mix inputs, for
// logs and tests.
std::string describe(const BuiltComposition& built);

}  // namespace kestrova::render
