#pragma once
// The counter calculator keeps every increment it was ever fed, by op id, so the diff
// between any two versions is the sum of what the target holds and the source lacks,
// minus the reverse. The unknown-kind calculator keeps nothing and yields nothing.
#include <map>
#include <utility>

#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/diff_calc/calc_context.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"

namespace vesk {

class CounterCalc {
public:
    Result<void> begin_pass(OpLog&, const VersionVector&, DiffMode) { return {}; }
    Result<void> record_op(OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to);
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx idx, OpLog& oplog,
                                                            const DiffCalcVersionInfo& info,
                                                            const NoteNewContainer& note);
    void end_pass() {}

    const std::map<ID, double>& increments() const noexcept { return increments_; }

private:
    std::map<ID, double> increments_;
};

class UnknownCalc {
public:
    Result<void> begin_pass(OpLog&, const VersionVector&, DiffMode) { return {}; }
    Result<void> record_op(OpLog&, const ContextOp&, const VersionVector*) { return {}; }
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx, OpLog&, const DiffCalcVersionInfo&,
                                                            const NoteNewContainer&) {
        return std::pair<ContainerDiff, DiffMode>(ContainerDiff(UnknownDiff{}), DiffMode::Checkout);
    }
    void end_pass() {}
};

}  // namespace vesk
