#pragma once
// The tree calculator. Trees are not computed yet: an op of a tree container is
// refused ("Not implemented: tree"), so an import holding one fails and is rolled back
// instead of leaving the tree silently unchanged.
#include <utility>

#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/diff_calc/calc_context.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"

namespace vesk {

class TreeDiffCalculator {
public:
    Result<void> begin_pass(OpLog&, const VersionVector&, DiffMode) { return {}; }
    Result<void> record_op(OpLog&, const ContextOp&, const VersionVector*) {
        return ve_core::unexpected(VeskError::not_implemented("tree"));
    }
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx, OpLog&, const DiffCalcVersionInfo&,
                                                            const NoteNewContainer&) {
        return std::pair<ContainerDiff, DiffMode>(ContainerDiff(TreeDelta{}), DiffMode::Checkout);
    }
    void end_pass() {}
};

}  // namespace vesk
