/*
 * Starts a non-export build of the live model, which also serves as the receiver that gates
 * delivery of the result.
 */
#include "render/builder/preview_composition_builder.hpp"

#include "render/builder/start_build.hpp"

namespace kestrova::render {

PreviewCompositionBuilder::PreviewCompositionBuilder(editor_model::EditorModel& model, BuildServices services)
    : model_(&model), services_(std::move(services)) {}

void PreviewCompositionBuilder::build(std::function<void(editor_model::CompositionHandle)> done) {
    if (model_.isNull()) return;
    startBuild(*model_, BuildOptions{false}, services_, model_.data(),
               [done = std::move(done)](BuildResult result) {
                   if (!done) return;
                   // A failed build arrives as a null handle, just like one that had nothing to
                   // compose.
                   done(result.has_value() ? editor_model::CompositionHandle(*result) : nullptr);
               });
}

}  // namespace kestrova::render
