/*
 * Supplies the fixed list of caption looks, each with a name, a text colour, an optional second
 * colour and a flag.
 */
#include "editor_model/caption_preset.hpp"

namespace kestrova::editor_model {

const QList<CaptionPreset>& CaptionPreset::all() {
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    static const QList<CaptionPreset> presets{
        {QStringLiteral("Clean"), QStringLiteral("#FFFFFF"), std::nullopt, true},
        {QStringLiteral("Boxed"), QStringLiteral("#FFFFFF"), QStringLiteral("#000000CC"), true},
        {QStringLiteral("Yellow"), QStringLiteral("#FFE600"), std::nullopt, true},
        {QStringLiteral("Green"), QStringLiteral("#22E55C"), std::nullopt, true},
        {QStringLiteral("Subtle"), QStringLiteral("#FFFFFF"), std::nullopt, false},
    };
    return presets;
}

}  // namespace kestrova::editor_model
