/*
 * Sums counter increments into a net change: record_op stores each one under its op ID, and
 * compute_diff weighs the stored ones against the two versions.
 */
#include "vesk/history/diff_calc/calc_counter.hpp"

namespace vesk {

Result<void> CounterCalc::record_op(OpLog&, const ContextOp& op, const VersionVector*) {
    const FutureContent* f = op.raw_op().content.as_future();
    const CounterAdd* add = f != nullptr ? std::get_if<CounterAdd>(&f->v) : nullptr;
    if (add == nullptr) return ve_core::unexpected(diff_corruption());
    const ID id{op.peer, counter_add_saturating(op.raw_op().counter, static_cast<std::int64_t>(op.start))};
    // Keying by ID makes a repeated op overwrite its entry, so it is not summed twice.
    increments_.insert_or_assign(id, add->value);
    return {};
}

Result<std::pair<ContainerDiff, DiffMode>> CounterCalc::compute_diff(ContainerIdx, OpLog&,
                                                                     const DiffCalcVersionInfo& info,
                                                                     const NoteNewContainer&) {
    double amount = 0.0;
    for (const auto& [id, value] : increments_) {
        const bool in_from = info.from_vv.includes(id);
        const bool in_to = info.to_vv.includes(id);
        // With +3 only in to_vv and +2 only in from_vv the amount is 3 - 2 = 1; an increment in
        // both or neither adds nothing.
        if (in_to && !in_from) amount += value;
        if (in_from && !in_to) amount -= value;
    }
    return std::pair<ContainerDiff, DiffMode>(ContainerDiff(CounterDiff{amount}), DiffMode::Linear);
}

}  // namespace vesk
