// Pull-request status sent to the peers of the collaboration session, through the
// task runtime.
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ve_core/guarded_setting.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/runtime_presence.hpp"
#include "ve_ffi/collab_hooks.hpp"
#include "ve_ffi/pull_request_update.hpp"
#include "ve_ffi/version_control_bodies.hpp"

namespace ve_ffi {
namespace {

// The slot is built on first use, so the getter and the setter work at any point of start-up.
ve_core::GuardedSetting<PullRequestNoticeTiming>& timing_slot() {
    static ve_core::GuardedSetting<PullRequestNoticeTiming> slot;
    return slot;
}

}  // namespace

PullRequestNoticeTiming pull_request_notice_timing() { return timing_slot().get(); }

void set_pull_request_notice_timing(PullRequestNoticeTiming timing) { timing_slot().set(std::move(timing)); }

}  // namespace ve_ffi

namespace ve_ffi::version_control {

// Fails the invariant when called on a worker of the engine runtime. A worker that blocks on the
// runtime's own work may be holding the very thread that work needs.
void refuse_on_runtime_worker() {
    if (ve_core::runtime::on_engine_runtime_worker()) {
        ve_core::invariant_failed(
            ve_core::runtime::RuntimeError{ve_core::runtime::RuntimeErrorKind::NestedBlockOn, {}}.text());
    }
}

// Blocks the calling thread until the delivery wait ends, and returns the peers that did not take
// the notice. An empty result also comes back when no sender is set or the sender has nothing to
// send.
std::vector<std::string> notify_pull_request_update(std::string_view id, std::string_view status) {
    const PullRequestUpdateSender sender = collab_hooks().pull_request_update.load();
    if (sender == nullptr) return {};
    std::unique_ptr<PullRequestUpdateSend> send = sender(id, status);
    if (!send) return {};
    const PullRequestNoticeTiming timing = pull_request_notice_timing();
    // One clock serves both the deadline and the wait. `timing` is a local copy, so a setting
    // changed meanwhile does not affect this call.
    const ve_core::SteadyClock& clock = timing.clock ? *timing.clock : ve_core::system_steady_clock();
    const auto deadline = clock.now() + timing.deadline;
    // Only the task moves to the runtime; `send` stays here because its delivery is waited on
    // next. The deadline was taken before the spawn, so time spent starting the task counts
    // against it.
    ve_core::runtime::engine_runtime().spawn("pull request notice", std::move(send->task));
    // Delivery is best effort: a peer that misses it sees the status on its next fetch.
    std::vector<std::string> not_taken = send->delivery->wait(deadline, clock);
    if (!not_taken.empty()) {
        ve_core::log::logger("ve_ffi::version_control")
            .warn("Pull request {} {}: not taken by {} peer(s): {}", id, status, not_taken.size(),
                  fmt::join(not_taken, ", "));
    }
    return not_taken;
}

}  // namespace ve_ffi::version_control
