#pragma once
// The transform inspector's own rules: crop pairs, speed, transition choices,
// section resets and the reversed-render note.
#include "editor_model/editor_model.hpp"
#include "editor_model/timeline_clip.hpp"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::inspectors {

// Two opposite crop edges never add up to more than this through the inspector.
inline constexpr double cropPairLimit = 0.95;

// What a crop slider stores for `value` against the opposite edge's current value:
// max(0, min(value, 0.95 - opposite)).
double cropValue(double value, double opposite);

// The crop field facing `field` ("cropLeft" <-> "cropRight", "cropTop" <->
// "cropBottom"); none for any other name.
std::optional<std::string_view> oppositeCrop(std::string_view field);

// Stores a crop slider's value, read against the opposite edge in the model now.
// False when no clip has the id, the field is not a crop field or the value is not
// a finite number.
bool setCrop(editor_model::EditorModel& model, const QUuid& id, std::string_view field, double value);

inline constexpr double minSpeed = 0.25;
inline constexpr double maxSpeed = 4.0;
inline constexpr double minSpeedDuration = 0.1;

// The Speed slider's write: speed clamped to 0.25...4 and a duration that keeps the
// length of source played (at least 0.1 s), both in one change. A stored speed that
// is not a finite number above 0 counts as 1. False, changing nothing, for an
// unknown id or a request that is not a finite number.
bool setSpeed(editor_model::EditorModel& model, const QUuid& id, double requested);

// Applies an In (`atStart`) or Out transition choice: stores the kind and, for any
// kind but "none", raises a length below 0.1 to 0.5.
void chooseTransition(editor_model::TimelineClipFields& clip, bool atStart, const QString& kind);

enum class TransformSection { transform, crop, speed, transitions, filters };

// The section by its title ("Transform", "Crop", "Speed", "Transitions", "Filters").
std::optional<TransformSection> transformSection(std::string_view title);

using ResetValue = std::variant<double, bool, QString>;

struct FieldReset {
    std::string_view field;  // a name of the clip field table
    ResetValue value;
};

// What the section's "Reset" stores, field by field.
std::vector<FieldReset> resetValues(TransformSection section);

// Stores the section's reset values into the clip.
void applyReset(editor_model::TimelineClipFields& clip, TransformSection section);

// Whether "Rendering reversed clip…" shows: the clip plays reversed and its reverse
// key is among the renders under way.
bool showsRenderNote(const editor_model::TimelineClipFields& clip, const QStringList& rendering);

}  // namespace kestrova::inspectors
