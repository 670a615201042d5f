#include "ve_ffi/collab_hooks.hpp"

namespace ve_ffi {

CollabHooks& collab_hooks() noexcept {
    static CollabHooks hooks;
    return hooks;
}

std::optional<std::string> received_media_path(std::string_view name) {
    auto lookup = collab_hooks().received_media_path.load();
    if (lookup == nullptr) return std::nullopt;
    return lookup(name);
}

}  // namespace ve_ffi
