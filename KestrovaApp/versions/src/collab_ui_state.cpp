/*
 * Holds the collaboration state and the peer list; each setter compares with the stored value
 * first, so that an equal value emits no signal.
 */
#include "versions/collab_ui_state.hpp"

namespace kestrova::versions {

void CollabUiState::setCollabState(std::optional<ve_ffi::FfiCollabInfo> state) {
    if (collabState_ == state) return;
    collabState_ = std::move(state);
    emit collabStateChanged();
}

void CollabUiState::setCollabPeers(std::vector<ve_ffi::FfiPeer> peers) {
    if (collabPeers_ == peers) return;
    collabPeers_ = std::move(peers);
    emit collabPeersChanged();
}

}  // namespace kestrova::versions
