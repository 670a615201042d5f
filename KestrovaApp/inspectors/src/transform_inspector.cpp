/*
 * Holds the rules behind the transform, crop, speed, transition and filter sections. Crop and
 * speed changes are limited here and written through ClipSetter, each as one change to one clip.
 * Transitions and resets work directly on the fields they are given. Undo steps are left to the
 * caller.
 */
#include "inspectors/transform_inspector.hpp"

#include "inspectors/clip_fields.hpp"
#include "inspectors/clip_setter.hpp"

#include "render/derived/reverse_render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kestrova::inspectors {

using editor_model::TimelineClipFields;

// Keeps the two opposite edges together within the limit. With the limit at 0.95 and an opposite
// edge of 0.6, a requested 0.5 becomes 0.35.
double cropValue(double value, double opposite) {
    // An opposite edge beyond 0.95 (set by a tool or a loaded project) would make
    // the limit negative: the edge then stays at 0 rather than going below.
    return std::max(0.0, std::min(value, cropPairLimit - opposite));
}

std::optional<std::string_view> oppositeCrop(std::string_view field) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> pairs{{
        {"cropLeft", "cropRight"},
        {"cropRight", "cropLeft"},
        {"cropTop", "cropBottom"},
        {"cropBottom", "cropTop"},
    }};
    for (const auto& [edge, opposite] : pairs) {
        if (edge == field) return opposite;
    }
    return std::nullopt;
}

bool setCrop(editor_model::EditorModel& model, const QUuid& id, std::string_view field, double value) {
    const auto opposite = oppositeCrop(field);
    if (!opposite || !std::isfinite(value)) return false;
    // The lookups are not checked for null, so the names paired in oppositeCrop must stay number
    // rows of the field table.
    const auto* own = std::get_if<NumberField>(&findClipField(field)->member);
    const auto* other = std::get_if<NumberField>(&findClipField(*opposite)->member);
    return ClipSetter(model).setClipVal(id, [own, other, value](editor_model::TimelineClip& clip) {
        auto& f = clip.edit();
        // Read inside the change, so the limit follows the edge the clip has when it is written.
        // An edge that is not finite counts as no crop.
        const double against = std::isfinite(f.*(*other)) ? f.*(*other) : 0.0;
        f.*(*own) = cropValue(value, against);
    });
}

// Keeps the span of source covered, which is duration times speed, by adjusting the duration. A 10
// second clip going from speed 1 to 2, where the limits allow it, lasts 10 * 1 / 2 = 5 seconds.
// Where minSpeedDuration lifts the result, the clip covers more source than before.
bool setSpeed(editor_model::EditorModel& model, const QUuid& id, double requested) {
    if (!std::isfinite(requested)) return false;
    const double v = std::max(std::min(requested, maxSpeed), minSpeed);
    return ClipSetter(model).setClipVal(id, [v](editor_model::TimelineClip& clip) {
        auto& f = clip.edit();
        // A stored speed that is zero, negative or not finite cannot be used in the product and
        // counts as normal speed.
        const double s = std::isfinite(f.speed) && f.speed > 0 ? f.speed : 1.0;
        const double d = f.duration;
        f.speed = v;
        const double kept = d * s / v;
        // A duration that is not a number is left alone: only the speed changes.
        if (std::isfinite(kept)) f.duration = std::max(kept, minSpeedDuration);
    });
}

// Choosing a visible transition makes sure it has a length: 0.05 becomes 0.5, while 0.1 and above
// is kept. The kind is stored as given.
void chooseTransition(TimelineClipFields& clip, bool atStart, const QString& kind) {
    QString& stored = atStart ? clip.transInKind : clip.transOutKind;
    double& length = atStart ? clip.transInDur : clip.transOutDur;
    stored = kind;
    // "none" keeps the length; its slider is only hidden. A length that is not a
    // number counts as too short.
    if (kind != QStringLiteral("none") && !(length >= 0.1)) length = 0.5;
}

std::optional<TransformSection> transformSection(std::string_view title) {
    static constexpr std::array<std::pair<std::string_view, TransformSection>, 5> titles{{
        {"Transform", TransformSection::transform},
        {"Crop", TransformSection::crop},
        {"Speed", TransformSection::speed},
        {"Transitions", TransformSection::transitions},
        {"Filters", TransformSection::filters},
    }};
    for (const auto& [name, section] : titles) {
        if (name == title) return section;
    }
    return std::nullopt;
}

// The type of each value must match its field, because applyReset reads it with std::get, which
// throws on a mismatch. Numbers are therefore written as 0.0 and not 0.
std::vector<FieldReset> resetValues(TransformSection section) {
    switch (section) {
        case TransformSection::transform:
            return {{"opacity", 1.0}, {"scale", 1.0}, {"tPosX", 0.0}, {"tPosY", 0.0}, {"rotation", 0.0}};
        case TransformSection::crop:
            return {{"cropLeft", 0.0}, {"cropRight", 0.0}, {"cropTop", 0.0}, {"cropBottom", 0.0}};
        case TransformSection::speed:
            // The duration stays, so the clip plays a different length of source.
            return {{"speed", 1.0}, {"reverse", false}};
        case TransformSection::transitions:
            return {{"transInKind", QStringLiteral("none")},
                    {"transOutKind", QStringLiteral("none")},
                    {"transInDur", 0.0},
                    {"transOutDur", 0.0}};
        case TransformSection::filters:
            return {{"brightness", 0.0}, {"contrast", 1.0}, {"saturation", 1.0},
                    {"hue", 0.0},        {"grayscale", 0.0}, {"blur", 0.0}};
    }
    return {};
}

// Handles number, flag and plain text fields. A reset added for an optional text field would be
// passed over without effect until it gets a branch here.
void applyReset(TimelineClipFields& clip, TransformSection section) {
    for (const FieldReset& reset : resetValues(section)) {
        const ClipField* field = findClipField(reset.field);
        if (!field) continue;
        if (const auto* m = std::get_if<NumberField>(&field->member)) {
            clip.*(*m) = std::get<double>(reset.value);
        } else if (const auto* m = std::get_if<FlagField>(&field->member)) {
            clip.*(*m) = std::get<bool>(reset.value);
        } else if (const auto* m = std::get_if<TextField>(&field->member)) {
            clip.*(*m) = std::get<QString>(reset.value);
        }
    }
}

// The note is for the clip whose own reversed render is running, found by its key, and not for
// just any reversed clip.
bool showsRenderNote(const TimelineClipFields& clip, const QStringList& rendering) {
    if (!clip.reverse || rendering.isEmpty()) return false;
    return rendering.contains(QString::fromStdString(render::reverseKey(clip)));
}

}  // namespace kestrova::inspectors
