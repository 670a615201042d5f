/*
 * Gathers what a build reads from the model into one value, so building needs no model.
 */
#include "render/builder/model_snapshot.hpp"

namespace kestrova::render {

ModelSnapshot ModelSnapshot::of(const editor_model::EditorModel& model) {
    return ModelSnapshot{model.clips(), model.media(), model.projWidth(), model.projHeight(),
                         model.bgColor()};
}

}  // namespace kestrova::render
