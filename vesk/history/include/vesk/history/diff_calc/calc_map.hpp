#pragma once
// The map calculator. In Linear and ImportGreaterUpdates passes it keeps, per key, the
// newest write it was fed ((lamport, peer) order; an equal pair replaces) and that is
// the diff. In Checkout and Import passes it records nothing and asks the history
// cache for every key's write at both versions instead.
#include <map>
#include <utility>

#include "vesk/containers/map/map_state.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/diff_calc/calc_context.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"

namespace vesk {

class MapCalc {
public:
    Result<void> begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode mode);
    Result<void> record_op(OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to);
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx idx, OpLog& oplog,
                                                            const DiffCalcVersionInfo& info,
                                                            const NoteNewContainer& note);
    void end_pass();

    DiffMode mode() const noexcept { return mode_; }
    const std::map<InternalString, MapValue>& latest() const noexcept { return latest_; }

private:
    std::map<InternalString, MapValue> latest_;
    DiffMode mode_ = DiffMode::Checkout;
};

}  // namespace vesk
