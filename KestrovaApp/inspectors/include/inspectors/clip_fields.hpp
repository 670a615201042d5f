#pragma once

#include "editor_model/timeline_clip.hpp"

#include <QString>

#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace kestrova::inspectors {

using NumberField = double editor_model::TimelineClipFields::*;
using FlagField = bool editor_model::TimelineClipFields::*;
using TextField = QString editor_model::TimelineClipFields::*;
using OptionalTextField = std::optional<QString> editor_model::TimelineClipFields::*;

// One clip value as the views name it ("opacity", "cropLeft", "transInKind", ...).
struct ClipField {
    std::string_view name;
    std::variant<NumberField, FlagField, TextField, OptionalTextField> member;
};

// Every clip value the inspectors show or set. Identity, kind, lane, media and
// thumbnails are not here: no inspector changes them.
std::span<const ClipField> clipFields();
// The field with this name, or none.
const ClipField* findClipField(std::string_view name);

}  // namespace kestrova::inspectors
