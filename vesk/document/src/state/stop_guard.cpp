#include "vesk/document/state/stop_guard.hpp"

#include <fmt/format.h>

#include "vesk/document/state/apply_diff.hpp"
#include "vesk/document/state/document_state.hpp"
#include "vesk/history/diff_calc/diff_calculator.hpp"

namespace vesk {

VeskError stopped_by(std::string_view what, const FatalError& e) {
    return VeskError::decode_error(fmt::format("{} stopped on damaged data: {}", what, e.what()));
}

void rebuild_state_at(OpLog& oplog, DocumentState& state, const VersionVector& vv, const Frontiers& frontiers) {
    const bool recording = state.recording();
    state.reset();
    if (recording) state.start_recording(Frontiers());
    (void)stop_as_error("the rebuild", [&]() -> Result<void> {
        DiffCalculator calc(RetainMode::Once);
        auto diff = calc.diff_calc_checkout(oplog, VersionVector(), Frontiers(), vv, frontiers);
        if (!diff.has_value()) return ve_core::unexpected(diff.error());
        StateDiff step;
        step.version_after = frontiers;
        step.origin = InternalString();
        step.trigger = EventTrigger::Checkout;
        for (ContainerDiffEntry& e : diff->entries) {
            if (!e.diff.has_value()) continue;
            step.containers.push_back(ContainerStateDiff{e.idx, std::move(*e.diff), e.recreated, e.mode});
        }
        return state.apply_diff(std::move(step), diff->mode);
    });
    if (recording) {
        // The rebuild's own events are nobody's news.
        state.stop_recording();
        state.start_recording(frontiers);
    }
}

}  // namespace vesk
