/*
 * Fans one refresh out to the assistant, then to versions when it is set.
 */
#include "timeline/editor/session_hooks_relay.hpp"

#include "versions/versions_controller.hpp"

namespace kestrova::timeline {

void SessionHooksRelay::refreshVcs() {
    assistant_->refreshVcs();
    if (versions_) versions_->refreshVcs();
}

}  // namespace kestrova::timeline
