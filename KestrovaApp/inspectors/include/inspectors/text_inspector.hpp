#pragma once
// The text inspector's own rules: which preset, alignment and placement show
// selected, the box and outline switches, and the clip's name from its words.
#include "editor_model/caption_preset.hpp"
#include "editor_model/timeline_clip.hpp"

#include <QString>

#include <array>
#include <string_view>

namespace kestrova::inspectors {

// The box colour the "Background box" switch writes.
inline constexpr std::string_view defaultBoxColor = "#000000B3";
// The outline colour the "Outline" switch writes, and the width it raises to.
inline constexpr std::string_view defaultOutlineColor = "#000000";
inline constexpr double outlineWidthFloor = 0.5;
inline constexpr double outlineWidthOnSwitch = 3.0;

struct Choice {
    std::string_view label;
    std::string_view value;
    std::string_view symbol;
};

inline constexpr std::array<Choice, 3> alignChoices{{
    {"Left", "left", "text.alignleft"},
    {"Center", "center", "text.aligncenter"},
    {"Right", "right", "text.alignright"},
}};

struct Placement {
    std::string_view label;
    double posY;
};

// Every placement also centres the caption across (posX 0.5).
inline constexpr std::array<Placement, 3> placementChoices{{{"Top", 0.12}, {"Middle", 0.5}, {"Bottom", 0.85}}};
inline constexpr double placementX = 0.5;

// The clip's colour, box and bold match the preset exactly (no box on both sides
// counts as a match); the rest of its look plays no part.
bool presetActive(const editor_model::TimelineClipFields& clip, const editor_model::CaptionPreset& preset);

// A placement segment shows selected when `posY` is within 0.02 of its value.
bool placementSelected(double posY, double value);

// An alignment segment shows selected when `align` is exactly its value.
bool alignSelected(const QString& align, std::string_view value);

// The "Background box" switch: on writes the default box colour, off removes it.
void setBox(editor_model::TimelineClipFields& clip, bool on);

// The "Outline" switch: on writes the default outline colour and raises a width
// below 0.5 to 3; off removes the colour and keeps the width.
void setOutline(editor_model::TimelineClipFields& clip, bool on);

// The clip's name for its words: the words as typed, or "Text" when empty.
QString renameFromText(const QString& text);

}  // namespace kestrova::inspectors
