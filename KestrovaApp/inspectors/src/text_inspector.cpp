/*
 * Holds the rules for styling captions: which preset, placement or alignment counts as chosen, and
 * what switching the box or the outline writes. The functions work on the fields passed in and
 * leave undo and saving to their callers.
 */
#include "inspectors/text_inspector.hpp"

#include <cmath>

namespace kestrova::inspectors {

namespace {
QString textOf(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

bool presetActive(const editor_model::TimelineClipFields& clip, const editor_model::CaptionPreset& preset) {
    return clip.color == preset.color && clip.bgColor == preset.bg && clip.bold == preset.bold;
}

// Compares with a tolerance, since positions are fractions that may be dragged: 0.86 still selects
// a placement at 0.85, but 0.88 does not.
bool placementSelected(double posY, double value) { return std::fabs(posY - value) < 0.02; }

bool alignSelected(const QString& align, std::string_view value) { return align == textOf(value); }

void setBox(editor_model::TimelineClipFields& clip, bool on) {
    if (on) {
        clip.bgColor = textOf(defaultBoxColor);
    } else {
        clip.bgColor.reset();
    }
}

// Switching off clears only the colour. The width stays, so switching on again reuses it if it
// reaches the floor.
void setOutline(editor_model::TimelineClipFields& clip, bool on) {
    if (!on) {
        clip.strokeColor.reset();
        return;
    }
    clip.strokeColor = textOf(defaultOutlineColor);
    // A width that is not a number is no usable width either.
    if (!(clip.strokeWidth >= outlineWidthFloor)) clip.strokeWidth = outlineWidthOnSwitch;
}

QString renameFromText(const QString& text) { return text.isEmpty() ? QStringLiteral("Text") : text; }

}  // namespace kestrova::inspectors
