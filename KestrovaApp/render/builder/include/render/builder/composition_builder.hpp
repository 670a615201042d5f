#pragma once
#include "render/builder/build_error.hpp"
#include "render/builder/build_options.hpp"
#include "render/builder/build_services.hpp"
#include "render/builder/model_snapshot.hpp"
#include "render/composition/built_composition.hpp"

namespace kestrova::render {

// Builds the composition of a timeline: where every visual clip's media lies on
// which video track, how the layers stack and dissolve, the captions (export only)
// and the audio mix. A null result means there is nothing to build (no clips, or a
// canvas no renderer can allocate); an error only when export needs derived media
// that could not be made. Runs on any thread; reads nothing but its arguments.
BuildResult buildComposition(const ModelSnapshot& snapshot, const BuildOptions& options,
                             const BuildServices& services);

}  // namespace kestrova::render
