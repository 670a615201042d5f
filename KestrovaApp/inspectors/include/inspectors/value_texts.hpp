#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kestrova::inspectors {

// How a property slider writes its value. Every text of a value that is not a
// finite number is "—"; whole numbers saturate at the 64-bit integer limits.
enum class ValueText {
    wholeNumber,     // integer part, cut toward zero: 12.9 -> "12"
    oneDecimal,      // "3.0"
    decibels,        // "muted" at or below -59.5, else "-59 dB"
    pan,             // "center" below 0.02 either way, else "L50" / "R100"
    wholePercent,    // integer part of value x 100, then "%": 0.999 -> "99%"
    roundedPercent,  // value x 100 rounded, then "%": 1.25 -> "125%"
    twoDecimals,     // "-0.50"
    degrees,         // "45°"
    times,           // "2.00×"
    seconds,         // "0.5s"
    signedHundred,   // value x 100 with its sign: "+20"
    hueDegrees,      // value x 180 with its sign: "+90°"
    rounded,         // "12"
};

std::string valueText(ValueText kind, double value);

// The stepper's value: "0.50s".
std::string stepperText(double value);

enum class InspectorKind { text, audio, transform };

// One property slider: where it sits, what it edits, its range and its text.
struct PropertySlider {
    InspectorKind inspector;
    std::string_view label;
    std::string_view field;  // a name of the clip field table
    double lower;
    double upper;
    ValueText text;
};

// Every property slider, inspector by inspector, in the order their rows appear.
inline constexpr std::array<PropertySlider, 22> propertySliders{{
    {InspectorKind::text, "Size", "fontSize", 12, 160, ValueText::wholeNumber},
    {InspectorKind::text, "Outline width", "strokeWidth", 0.5, 12, ValueText::oneDecimal},
    {InspectorKind::audio, "Volume", "volumeDb", -60, 6, ValueText::decibels},
    {InspectorKind::audio, "Pan", "pan", -1, 1, ValueText::pan},
    {InspectorKind::transform, "Opacity", "opacity", 0, 1, ValueText::wholePercent},
    {InspectorKind::transform, "Scale", "scale", 0.1, 3, ValueText::roundedPercent},
    {InspectorKind::transform, "Position X", "tPosX", -1, 1, ValueText::twoDecimals},
    {InspectorKind::transform, "Position Y", "tPosY", -1, 1, ValueText::twoDecimals},
    {InspectorKind::transform, "Rotation", "rotation", -180, 180, ValueText::degrees},
    {InspectorKind::transform, "Left", "cropLeft", 0, 0.9, ValueText::wholePercent},
    {InspectorKind::transform, "Right", "cropRight", 0, 0.9, ValueText::wholePercent},
    {InspectorKind::transform, "Top", "cropTop", 0, 0.9, ValueText::wholePercent},
    {InspectorKind::transform, "Bottom", "cropBottom", 0, 0.9, ValueText::wholePercent},
    {InspectorKind::transform, "Speed", "speed", 0.25, 4, ValueText::times},
    {InspectorKind::transform, "In length", "transInDur", 0.1, 3, ValueText::seconds},
    {InspectorKind::transform, "Out length", "transOutDur", 0.1, 3, ValueText::seconds},
    {InspectorKind::transform, "Brightness", "brightness", -1, 1, ValueText::signedHundred},
    {InspectorKind::transform, "Contrast", "contrast", 0, 2, ValueText::roundedPercent},
    {InspectorKind::transform, "Saturation", "saturation", 0, 2, ValueText::roundedPercent},
    {InspectorKind::transform, "Hue", "hue", -1, 1, ValueText::hueDegrees},
    {InspectorKind::transform, "Grayscale", "grayscale", 0, 1, ValueText::wholePercent},
    {InspectorKind::transform, "Blur", "blur", 0, 30, ValueText::rounded},
}};

// The slider with this label in this inspector, or none.
const PropertySlider* findSlider(InspectorKind inspector, std::string_view label);

}  // namespace kestrova::inspectors
