#pragma once
// The demo generator's values as boundary records.
#include "ve_brain/demo/director.hpp"
#include "ve_brain/demo/product_brief.hpp"
#include "ve_brain/demo/synth.hpp"
#include "ve_brain/demo/ui_files.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::demo {

// Every field by name; `colors` one entry per colour in byte order of the name.
// The reference lines stay behind: they are prompt text, not part of the brief
// the application shows.
FfiBrief from_product_brief(ve_brain::demo::ProductBrief brief);

FfiRepoFile to_ffi_repo_file(ve_brain::demo::RepoFile file);

// `vo` crosses as `voiceover`; the duration is the single-precision value widened.
FfiDemoScene to_ffi_scene(const ve_brain::demo::Scene& scene);

// With the finished document in place of the mock's own.
FfiDemoMock to_ffi_mock(const ve_brain::demo::SceneMock& mock, std::string finished_html);

}  // namespace ve_ffi::demo
