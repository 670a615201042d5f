#pragma once
// Answers, for two versions of a history, what every touched container must change to
// go from one to the other. It finds the common ancestor, walks every change between
// the ancestor and the union of both versions in causal order, hands each op (with the
// version it was made on) to its container's calculator, and collects the per-container
// diffs ordered by (depth, index), unknown depths first. Containers a diff creates are
// reported as recreated.
//
// A Once calculator serves one computation. A Reused one computes as a Once one does,
// one computation after another: each container's slot starts every computation fresh
// (but for a small text tracker, which is extended while the ops it replayed stay in
// the history: its owner drops the calculator when it rolls history back), while the
// slots and the walk's buffers stay allocated for the next (a document's small imports
// come one after another). The Retained one lives with its document:
// its container calculators (and their trackers) survive between computations, each
// running in Checkout mode whatever the versions call for. A computation that fails
// drops every container calculator it touched, so nothing half-fed survives it.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/history/diff_calc/container_calculator.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"

namespace vesk {

enum class RetainMode : std::uint8_t { Once, Retained, Reused };

struct DiffCalcResult {
    std::vector<ContainerDiffEntry> entries;
    DiffMode mode = DiffMode::Linear;
};

class DiffCalculator {
public:
    struct Slot {
        std::optional<std::uint16_t> depth;
        ContainerCalculator calc;
    };
    using ContainerFilter = std::function<bool(ContainerIdx)>;

    explicit DiffCalculator(RetainMode mode) : retain_mode_(mode) {}

    RetainMode retain_mode() const noexcept { return retain_mode_; }
    bool used() const noexcept { return used_; }

    // The diff from (from_vv, from_frontiers) to (to_vv, to_frontiers). History that no
    // valid document holds (missing nodes, changes or ops; ops that do not fit their
    // container; failed shallow-root reads) is an error, never a stop. A Once calculator
    // used twice is a fatal stop.
    Result<DiffCalcResult> diff_calc_checkout(OpLog& oplog, const VersionVector& from_vv,
                                              const Frontiers& from_frontiers, const VersionVector& to_vv,
                                              const Frontiers& to_frontiers, const ContainerFilter& filter = {});

    // The slot of the container, created empty (of the container's kind) when missing;
    // the stored depth becomes `depth`.
    Slot& calculator_for(ContainerIdx idx, std::optional<std::uint16_t> depth);
    const Slot* find(ContainerIdx idx) const;
    std::size_t calculator_count() const noexcept { return calculators_.size(); }

private:
    // What one computation fills and empties again; a Reused calculator keeps the
    // storage between computations.
    struct Buffers {
        std::vector<ContainerIdx> tracked;
        VersionVector cell;
        std::vector<PeerID> cell_peers;
        std::vector<ContainerIdx> seen_in_change;
        std::vector<std::pair<ContainerIdx, std::optional<std::uint16_t>>> todo;
        std::vector<std::pair<ContainerIdx, std::optional<std::uint16_t>>> later;
    };
    // After a Reused computation: the slots it used are fresh again, except small text
    // trackers fed every op below `walked` (when given), which the next computation
    // extends; a map grown past a few dozen containers is dropped rather than kept for
    // ever.
    void refresh_slots(const std::vector<ContainerIdx>& used, const VersionVector* walked = nullptr);

    std::unordered_map<ContainerIdx, Slot> calculators_;
    Buffers buffers_;
    RetainMode retain_mode_;
    bool used_ = false;
};

}  // namespace vesk
