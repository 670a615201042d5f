#include "ve_ffi/collab_hooks.hpp"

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

std::optional<std::string> received_media_path(std::string_view name) {
    auto lookup = collab_hooks().received_media_path.load();
    if (lookup == nullptr) return std::nullopt;
    return lookup(name);
}

}  // namespace ve_ffi
