/*
 * Routes the editor's collaboration poll and review export request to their controllers when those
 * are set; without them the poll reads the engine directly and the export does nothing.
 */
#include "versions/versions_hooks.hpp"

#include "kestrova/ve_ffi/operations.hpp"
#include "versions/collab_controller.hpp"
#include "versions/review/review_controller.hpp"

namespace kestrova::versions {

void VersionsHooks::pollCollab(CollabPollTarget& editor) {
    if (collab_ != nullptr) {
        collab_->pollCollab();
        return;
    }
    editor.setCollabState(ve_ffi::collab_info());
}

void VersionsHooks::startReviewExport(bool forceNew) {
    if (review_ != nullptr) review_->startReviewExport(forceNew);
}

}  // namespace kestrova::versions
