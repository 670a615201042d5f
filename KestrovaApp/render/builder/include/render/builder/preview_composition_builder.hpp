#pragma once
#include "render/builder/build_services.hpp"

#include "editor_model/editor_model.hpp"
#include "editor_model/session/preview_builder.hpp"

#include <QPointer>

namespace kestrova::render {

// The session's preview builder: builds the model's composition off the main
// thread for the preview (never for export) and hands it back on the main thread.
// A build that fails or finds nothing to build gives none.
class PreviewCompositionBuilder final : public editor_model::PreviewBuilder {
public:
    PreviewCompositionBuilder(editor_model::EditorModel& model, BuildServices services);

    void build(std::function<void(editor_model::CompositionHandle)> done) override;

private:
    QPointer<editor_model::EditorModel> model_;
    BuildServices services_;
};

}  // namespace kestrova::render
