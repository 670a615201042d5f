/*
 * Converts a storyboard scene between the engine's record and the draft the sheet edits. Optional
 * texts become plain strings and the list of interactions becomes one comma-separated line; ffi
 * reverses both when a scene is sent for synthesis.
 */
#include "demos/director/demo_scene_draft.hpp"

#include <QStringList>

namespace kestrova::demos {

namespace {

QString fromOptional(const std::optional<std::string>& text) {
    // Absent and empty text look the same in a draft, and both go back as absent.
    return text ? QString::fromStdString(*text) : QString();
}

// QString::trimmed drops Unicode white space, line breaks included.
std::optional<std::string> nilIfEmpty(const QString& text) {
    // Text of nothing but white space counts as not given, and other text loses its outer white
    // space.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

}  // namespace

DemoSceneDraft DemoSceneDraft::fromFfi(const ve_ffi::FfiDemoScene& scene) {
    QStringList interactions;
    for (const auto& i : scene.interactions) interactions << QString::fromStdString(i);
    return DemoSceneDraft{scene.id,
                          QString::fromStdString(scene.kind),
                          fromOptional(scene.feature),
                          fromOptional(scene.text),
                          fromOptional(scene.subtext),
                          fromOptional(scene.voiceover),
                          interactions.join(QStringLiteral(", ")),
                          scene.duration_secs};
}

ve_ffi::FfiDemoScene DemoSceneDraft::ffi() const {
    ve_ffi::FfiDemoScene scene;
    scene.id = id;
    scene.kind = kind.toStdString();
    scene.feature = nilIfEmpty(feature);
    scene.text = nilIfEmpty(text);
    scene.subtext = nilIfEmpty(subtext);
    scene.voiceover = nilIfEmpty(voiceover);
    // Pieces are trimmed and blank ones dropped, so "click, , reveal," gives "click" and "reveal".
    // The first filter catches empty pieces, the test below those made of spaces.
    for (const QString& piece : interactions.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) scene.interactions.push_back(trimmed.toStdString());
    }
    scene.duration_secs = duration;
    return scene;
}

}  // namespace kestrova::demos
