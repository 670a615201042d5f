/*
 * Converts ve_brain demo records into the Ffi structs, field by field. The brief and repository
 * file are taken by value and their strings moved out, while scenes and mocks are read by const
 * reference and copied.
 */
#include "ve_ffi/demo/demo_records.hpp"

#include <utility>

namespace ve_ffi::demo {

// The nested tokens are flattened into colors, fonts and radii. Map keys are const, so each
// colour's name is copied and only its hex is moved.
FfiBrief from_product_brief(ve_brain::demo::ProductBrief brief) {
    FfiBrief out;
    out.name = std::move(brief.name);
    out.tagline = std::move(brief.tagline);
    out.description = std::move(brief.description);
    out.demo_direction = std::move(brief.demo_direction);
    out.stack = std::move(brief.stack);
    // The map is ordered by the bytes of its keys already.
    for (auto& [name, hex] : brief.tokens.colors) out.colors.push_back(FfiColor{name, std::move(hex)});
    out.fonts = std::move(brief.tokens.fonts);
    out.features = std::move(brief.features);
    out.copy = std::move(brief.copy);
    out.radii = std::move(brief.tokens.radii);
    out.logo = std::move(brief.logo);
    return out;
}

FfiRepoFile to_ffi_repo_file(ve_brain::demo::RepoFile file) {
    FfiRepoFile out;
    out.rel = std::move(file.rel);
    out.bytes = file.bytes;
    out.suggested = file.suggested;
    return out;
}

FfiDemoScene to_ffi_scene(const ve_brain::demo::Scene& scene) {
    FfiDemoScene out;
    out.id = scene.id;
    // The enum's value is the index into names, so both must keep the same order and kind must be
    // a declared enumerator.
    out.kind = std::string(ve_core::json::EnumNames<ve_brain::demo::SceneKind>::names[static_cast<int>(scene.kind)]);
    out.feature = scene.feature;
    out.text = scene.text;
    out.subtext = scene.subtext;
    out.voiceover = scene.vo;
    out.interactions = scene.interactions;
    out.duration_secs = static_cast<double>(scene.duration_secs);
    return out;
}

FfiDemoMock to_ffi_mock(const ve_brain::demo::SceneMock& mock, std::string finished_html) {
    FfiDemoMock out;
    out.scene_id = mock.scene_id;
    // The page comes from the caller's finished_html; any markup in the mock is not consulted.
    out.html = std::move(finished_html);
    out.width = mock.width;
    out.height = mock.height;
    out.duration_secs = static_cast<double>(mock.duration_secs);
    return out;
}

}  // namespace ve_ffi::demo
