/*
 * Connects media lookups and pull request updates to the collaboration code through one
 * process-wide table of atomic-style function slots, filled on first use.
 */
#include "ve_ffi/collab_hooks.hpp"

#include <filesystem>

#include "ve_core/path_component.hpp"
#include "ve_core/utf8.hpp"
#include "ve_ffi/collab_bodies.hpp"

namespace ve_ffi {

CollabHooks& collab_hooks() noexcept {
    static CollabHooks hooks;
    // The collaboration session answers both questions; with no session active
    // each answers none.
    static const bool installed = [] {
        hooks.received_media_path.store(&collab::received_media);
        hooks.pull_request_update.store(&collab::pull_request_update);
        return true;
    }();
    (void)installed;
    return hooks;
}

std::optional<std::string> received_media_for(const ve_core::MediaItem& item) {
    // Loaded once into a local, so the null check and the call below use the same pointer.
    auto lookup = collab_hooks().received_media_path.load();
    if (lookup == nullptr) return std::nullopt;
    const std::string file_name = ve_core::utf8::lossy(ve_core::last_path_component(item.path));
    return lookup(item.id, file_name);
}

bool is_received_media_path(std::string_view path) {
    const auto folder = collab::received_media_folder();
    if (!folder || path.empty()) return false;
    // Compares text only, without touching the disk: with folder /a/m, /a/m/x.mp4 matches but
    // /a/m/sub/x.mp4 does not.
    return std::filesystem::path(path).lexically_normal().parent_path() == folder->lexically_normal();
}

}  // namespace ve_ffi
