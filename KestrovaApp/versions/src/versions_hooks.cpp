#include "versions/versions_hooks.hpp"

#include "kestrova/ve_ffi/operations.hpp"
#include "ve_core/log.hpp"

namespace kestrova::versions {

void VersionsHooks::pollCollab(CollabPollTarget& editor) { editor.setCollabState(ve_ffi::collab_info()); }

void VersionsHooks::startReviewExport(bool forceNew) {
    ve_core::log::logger("kestrova::versions").info("review share asked for (new link: {}); sharing is not built yet",
                                                    forceNew);
}

}  // namespace kestrova::versions
