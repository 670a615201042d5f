#pragma once

#include "editor_model/editor_model.hpp"

#include <QString>
#include <QUuid>

#include <functional>
#include <string_view>

namespace kestrova::inspectors {

// The one way the inspectors change a clip: the first clip with the id, changed in
// place as one announced change of the clip list. It takes no undo snapshot and
// schedules nothing; the editor's reaction to the model does the rest.
class ClipSetter {
public:
    using Change = std::function<void(editor_model::TimelineClip&)>;

    explicit ClipSetter(editor_model::EditorModel& model) : model_(model) {}

    // False, with nothing changed or announced, when no clip has the id.
    bool setClipVal(const QUuid& id, const Change& change);

    // By field name. Each is false, changing nothing, when the name is not a field
    // of that type or no clip has the id; a number that is not finite is refused.
    bool setNumber(const QUuid& id, std::string_view field, double value);
    bool setFlag(const QUuid& id, std::string_view field, bool value);
    // For a field a clip may lack, `value` none removes it.
    bool setText(const QUuid& id, std::string_view field, std::optional<QString> value);

    // Whether a clip has the id.
    bool hasClip(const QUuid& id) const;

    editor_model::EditorModel& model() const { return model_; }

private:
    editor_model::EditorModel& model_;
};

}  // namespace kestrova::inspectors
