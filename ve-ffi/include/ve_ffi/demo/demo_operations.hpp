#pragma once
// Bodies of the repository-demo operations: list a repository's UI files, plan a
// storyboard, synthesize its scenes (all at once or one at a time), drop a plan,
// and scan a repository into a brief. Any thread may call them; the model work
// runs on the engine's runtime while the caller waits.
#include <cstdint>
#include <string>
#include <string_view>

#include "ve_brain/demo/director.hpp"
#include "ve_brain/demo/llm/demo_model_client.hpp"
#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::demo {

inline constexpr std::string_view not_a_folder = "Choose a repository folder, not a file";
inline constexpr std::string_view plan_expired = "This demo plan expired. Scan the repository again.";
inline constexpr std::string_view scene_count_error = "A demo must contain between 1 and 8 scenes";
inline constexpr std::string_view duplicate_scene_id = "Every demo scene needs a unique id";
inline constexpr std::string_view scene_duration_error = "Scene duration must be between 1 and 30 seconds";
inline constexpr std::string_view no_grounding_warning =
    "No files were read for grounding; scenes use brand tokens + copy. Pick screen files for a faithful demo.";
inline constexpr std::string_view no_logo_warning =
    "No logo was found in the repository. You can attach one as a reference image.";

inline constexpr std::size_t max_reference_images = 8;
inline constexpr std::size_t max_request_scalars = 1'200;
inline constexpr std::size_t max_demo_scenes = 8;

ve_core::expected<Seq<FfiRepoFile>, FfiError> demo_list_files(Str repo_path);
ve_core::expected<FfiDemoPlan, FfiError> demo_plan(Str repo_path, Seq<Str> reference_images, Str provider, Str request,
                                                   Seq<Str> selected_files);
ve_core::expected<Seq<FfiDemoMock>, FfiError> demo_synthesize(Str plan_id, Seq<FfiDemoScene> scenes, Str provider);
ve_core::expected<FfiDemoMock, FfiError> demo_synthesize_scene(Str plan_id, FfiDemoScene scene, Str provider);
void demo_discard(Str plan_id);
// Local and deterministic: the path as given, neither resolved nor required to be a folder.
FfiBrief scan_repo(Str path);

// The canonical path of a repository folder; the system's text ("No such file or
// directory") when it cannot be resolved.
ve_core::expected<std::string, FfiError> resolve_repository(const Str& repo_path);

// The kind exactly "title", "screen" or "cta", the duration within 1..30 s; the
// texts are taken as they are.
ve_core::expected<ve_brain::demo::Scene, FfiError> validate_demo_scene(const FfiDemoScene& scene);

// The client of "gemini", "kimi" or "glm" (surrounding white space ignored, ASCII
// case folded) on the AI proxy, for the signed-in user's token.
ve_core::expected<ve_brain::demo::llm::DemoModelClient, FfiError> make_demo_client(std::string_view provider,
                                                                                   const std::string& token);

// Tells the account service about `amount` generations. Never fails and never
// retries; a stalled service holds the caller for the usage time-out at most.
void report_ai_usage(const std::string& token, std::uint32_t amount);

}  // namespace ve_ffi::demo
