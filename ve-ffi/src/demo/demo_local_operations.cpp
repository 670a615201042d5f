// The demo operations that stay on this machine: no token, no model.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ve_brain/demo/brief_scan.hpp"
#include "ve_brain/demo/ui_files.hpp"
#include "ve_ffi/demo/demo_operations.hpp"
#include "ve_ffi/demo/demo_plan_store.hpp"
#include "ve_ffi/demo/demo_records.hpp"

namespace ve_ffi::demo {

// Turns the caller's path into an absolute one with symlinks and dot segments resolved, and
// accepts it only when it names an existing folder.
ve_core::expected<std::string, FfiError> resolve_repository(const Str& repo_path) {
    // With a null second argument realpath allocates the result itself, so it has to be released
    // with free once copied.
    char* resolved = ::realpath(repo_path.c_str(), nullptr);
    if (resolved == nullptr) return ve_core::unexpected(FfiError::io(std::generic_category().message(errno)));
    std::string canonical(resolved);
    std::free(resolved);
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0) {
        return ve_core::unexpected(FfiError::io(std::generic_category().message(errno)));
    }
    if (!S_ISDIR(st.st_mode)) return ve_core::unexpected(FfiError::io(std::string(not_a_folder)));
    return canonical;
}

ve_core::expected<Seq<FfiRepoFile>, FfiError> demo_list_files(Str repo_path) {
    auto root = resolve_repository(repo_path);
    if (!root.has_value()) return ve_core::unexpected(std::move(root.error()));
    Seq<FfiRepoFile> out;
    for (auto& file : ve_brain::demo::list_ui_files(std::filesystem::path(*root))) {
        out.push_back(to_ffi_repo_file(std::move(file)));
    }
    return out;
}

// Drops the stored plan, after which demo_synthesize and demo_synthesize_scene can no longer find
// it under this id.
void demo_discard(Str plan_id) { demo_plan_store().remove(plan_id); }

FfiBrief scan_repo(Str path) { return from_product_brief(ve_brain::demo::scan_repository(path)); }

// Checks one scene from the caller and converts it to the model's type. Kinds match exactly, so
// "title" passes and "Title" is refused; durations of 1 and 30 seconds are both still accepted.
ve_core::expected<ve_brain::demo::Scene, FfiError> validate_demo_scene(const FfiDemoScene& scene) {
    using ve_brain::demo::SceneKind;
    ve_brain::demo::Scene out;
    if (scene.kind == "title") {
        out.kind = SceneKind::Title;
    } else if (scene.kind == "screen") {
        out.kind = SceneKind::Screen;
    } else if (scene.kind == "cta") {
        out.kind = SceneKind::Cta;
    } else {
        return ve_core::unexpected(FfiError::parse(fmt::format("Unknown demo scene kind: {}", scene.kind)));
    }
    // Written so that NaN fails too.
    if (!(scene.duration_secs >= 1.0 && scene.duration_secs <= 30.0)) {
        return ve_core::unexpected(FfiError::parse(std::string(scene_duration_error)));
    }
    out.id = scene.id;
    out.feature = scene.feature;
    out.text = scene.text;
    out.subtext = scene.subtext;
    out.vo = scene.voiceover;
    out.interactions = scene.interactions;
    // The range check above has already excluded NaN and huge values, so narrowing to float loses
    // only precision.
    out.duration_secs = static_cast<float>(scene.duration_secs);
    return out;
}

}  // namespace ve_ffi::demo
