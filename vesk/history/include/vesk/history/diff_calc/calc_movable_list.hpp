#pragma once
// The movable-list calculator. Item places go through a sequence tracker like a list's
// (moves insert a new item and retire the old one); what elements hold is recorded per
// element: the newest placement and the newest value, by (lamport, peer). In Checkout
// and Import passes the elements the diff touches are looked up in the history cache at
// both versions instead; in the other passes the records are the diff.
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vesk/containers/movable_list/state.hpp"
#include "vesk/containers/tracker/tracker.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/diff_calc/calc_context.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"

namespace vesk {

class MovableListCalc {
public:
    // The placement a move retires outside Checkout passes, where no lookup is made.
    static constexpr ID kRetiredPlacement{kPeerIdMax - 2, 0};

    struct ElementRecord {
        std::optional<IdLp> pos;
        std::optional<IdLp> value_id;
        VeskValue value;
        bool value_set = false;
    };

    // What the state a trimmed history starts at holds of the list: the element on each
    // item, and the elements. `known` is false when no start state is at hand.
    struct StartState {
        bool known = false;
        std::unordered_map<ID, IdLp> element_on_item;
        std::unordered_set<IdLp> elements;
    };

    Result<void> begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode mode);
    Result<void> record_op(OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to);
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx idx, OpLog& oplog,
                                                            const DiffCalcVersionInfo& info,
                                                            const NoteNewContainer& note);
    void end_pass() {}

    const SequenceTracker* tracker() const noexcept { return tracker_.get(); }
    const std::map<IdLp, ElementRecord>& element_records() const noexcept { return records_; }
    const std::unordered_map<ID, IdLp>& moved() const noexcept { return moved_; }
    DiffMode mode() const noexcept { return mode_; }

private:
    Result<void> record_element(OpLog& oplog, const CrdtOp& op, IdFull first);
    // Read once per pass.
    Result<const StartState*> start_state(OpLog& oplog, ContainerIdx list);

    VersionVector start_vv_;
    std::unique_ptr<SequenceTracker> tracker_;
    DiffMode mode_ = DiffMode::Checkout;
    std::map<IdLp, ElementRecord> records_;
    std::unordered_map<ID, IdLp> moved_;
    std::optional<StartState> start_;
};

}  // namespace vesk
