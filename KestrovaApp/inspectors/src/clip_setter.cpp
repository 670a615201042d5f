/*
 * Writes single clip fields chosen by name. The typed setters look the name up in the field table,
 * check that the member has the type being written, and pass a small change to setClipVal, which
 * hands it to the model. They return false before touching the model when name, type or value does
 * not fit.
 */
#include "inspectors/clip_setter.hpp"

#include "inspectors/clip_fields.hpp"

#include <cmath>
#include <utility>

namespace kestrova::inspectors {

bool ClipSetter::setClipVal(const QUuid& id, const Change& change) {
    return model_.updateClip(id, change);
}

bool ClipSetter::setNumber(const QUuid& id, std::string_view field, double value) {
    const ClipField* f = findClipField(field);
    if (!f || !std::isfinite(value)) return false;
    const auto* member = std::get_if<NumberField>(&f->member);
    if (!member) return false;
    // The member pointer is copied into the change, which therefore does not depend on the table
    // row.
    return setClipVal(id, [m = *member, value](editor_model::TimelineClip& clip) { clip.edit().*m = value; });
}

bool ClipSetter::setFlag(const QUuid& id, std::string_view field, bool value) {
    const ClipField* f = findClipField(field);
    if (!f) return false;
    const auto* member = std::get_if<FlagField>(&f->member);
    if (!member) return false;
    return setClipVal(id, [m = *member, value](editor_model::TimelineClip& clip) { clip.edit().*m = value; });
}

// An empty optional clears an optional field but is refused for a plain text field, which has no
// unset state.
bool ClipSetter::setText(const QUuid& id, std::string_view field, std::optional<QString> value) {
    const ClipField* f = findClipField(field);
    if (!f) return false;
    if (const auto* member = std::get_if<OptionalTextField>(&f->member)) {
        // The change moves out of value through a reference, so it is good for one run, before
        // this method returns.
        return setClipVal(id, [m = *member, &value](editor_model::TimelineClip& clip) { clip.edit().*m = std::move(value); });
    }
    const auto* member = std::get_if<TextField>(&f->member);
    if (!member || !value) return false;
    return setClipVal(id, [m = *member, &value](editor_model::TimelineClip& clip) { clip.edit().*m = std::move(*value); });
}

bool ClipSetter::hasClip(const QUuid& id) const {
    for (const auto& clip : model_.clips()) {
        if (clip->id == id) return true;
    }
    return false;
}

}  // namespace kestrova::inspectors
