// Pull-request status sent to the peers of the collaboration session, through the
// task runtime.
#include <memory>
#include <utility>
#include "ve_core/invariant.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/runtime_presence.hpp"
#include "ve_ffi/collab_hooks.hpp"
#include "ve_ffi/pull_request_update.hpp"
#include "ve_ffi/version_control_bodies.hpp"

namespace ve_ffi::version_control {

void refuse_on_runtime_worker() {
    if (ve_core::runtime::on_engine_runtime_worker()) {
        ve_core::invariant_failed(
            ve_core::runtime::RuntimeError{ve_core::runtime::RuntimeErrorKind::NestedBlockOn, {}}.text());
    }
}

void notify_pull_request_update(std::string_view id, std::string_view status) {
    const PullRequestUpdateSender sender = collab_hooks().pull_request_update.load();
    if (sender == nullptr) return;
    std::unique_ptr<PullRequestUpdateSend> send = sender(id, status);
    if (!send) return;
    // Delivery is best effort: a peer that misses it sees the status on its next fetch.
    (void)ve_core::runtime::engine_runtime().block_on(std::move(send->task));
}

}  // namespace ve_ffi::version_control
