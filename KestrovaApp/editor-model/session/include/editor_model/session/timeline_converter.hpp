#pragma once

#include "editor_model/editor_model.hpp"
#include "editor_model/session/identifier_map.hpp"
#include "kestrova/ve_ffi/records.hpp"

#include <string_view>

namespace kestrova::editor_model {

// Turns the engine's timeline record into the editor's model and back. Kept apart
// from the model so the model never sees an engine type. One converter lives as
// long as its editor, because it remembers the foreign id texts it has read.
//
// A reversed clip travels as a negative speed: the record has no direction field,
// and the engine's own tools mark a reversed clip that way.
class TimelineConverter {
public:
    // Replaces media, clips and markers (and the canvas where the record gives one),
    // clears the selection and asks media analysis to rederive the visuals. The undo
    // history is left alone. Non-finite numbers load as a new clip's values.
    void load(EditorModel& model, const ve_ffi::FfiTimeline& timeline);
    // The model as a record named `name`; a value independent of the model.
    ve_ffi::FfiTimeline snapshot(const EditorModel& model, std::string_view name) const;

    IdentifierMap& identifiers() { return ids_; }
    const IdentifierMap& identifiers() const { return ids_; }

private:
    IdentifierMap ids_;
};

}  // namespace kestrova::editor_model
