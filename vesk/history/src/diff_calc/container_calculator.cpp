/*
 * Routes one container's share of a diff computation to the calculator that fits its kind. The
 * kind comes from the caller or from the container index, make() puts the matching alternative
 * into the variant, and the pass methods reach it through std::visit. What a pass gathers stays in
 * that alternative, so begin_pass, record_op, compute_diff and end_pass for a container go to the
 * same object, in that order.
 */
#include "vesk/history/diff_calc/container_calculator.hpp"

namespace vesk {

std::uint8_t to_code(CalculatorKind k) noexcept { return static_cast<std::uint8_t>(k); }

std::optional<CalculatorKind> calculator_kind_from_code(std::uint8_t code) noexcept {
    // Tested before the cast, which would accept 7 and yield a value that no enumerator names.
    if (code > 6) return std::nullopt;
    return static_cast<CalculatorKind>(code);
}

CalculatorKind calculator_kind_of(ContainerIdx idx) noexcept {
    // The top five bits of the raw index select the kind: 0x18000000 shifted by 27 gives 3, a
    // tree. With the top bit set the result is 16 or more, which falls to Unknown.
    const std::uint32_t bits = idx.raw() >> 27;
    switch (bits) {
        case 0: return CalculatorKind::Map;
        case 1: return CalculatorKind::List;
        case 2: return CalculatorKind::Richtext;
        case 3: return CalculatorKind::Tree;
        case 4: return CalculatorKind::MovableList;
        case 5: return CalculatorKind::Counter;
        default: return CalculatorKind::Unknown;
    }
}

namespace {

// Built in place: a moved-from temporary gains nothing, and g++ 12 warns falsely about
// destroying one.
ContainerCalculator::Variant make(CalculatorKind kind) {
    using V = ContainerCalculator::Variant;
    switch (kind) {
        case CalculatorKind::Map: return V(std::in_place_type<MapCalc>);
        case CalculatorKind::List: return V(std::in_place_type<ListCalc>);
        case CalculatorKind::Richtext: return V(std::in_place_type<RichtextCalc>);
        case CalculatorKind::Tree: return V(std::in_place_type<TreeDiffCalculator>);
        case CalculatorKind::MovableList: return V(std::in_place_type<MovableListCalc>);
        case CalculatorKind::Counter: return V(std::in_place_type<CounterCalc>);
        case CalculatorKind::Unknown: return V(std::in_place_type<UnknownCalc>);
    }
    // Reached only when `kind` holds a value outside the enumerators, as the switch has no
    // default.
    return V(std::in_place_type<UnknownCalc>);
}

}  // namespace

ContainerCalculator::ContainerCalculator(CalculatorKind kind) : v_(make(kind)) {}

Result<void> ContainerCalculator::begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode mode) {
    return std::visit([&](auto& c) { return c.begin_pass(oplog, ancestor, mode); }, v_);
}

Result<void> ContainerCalculator::record_op(OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to) {
    return std::visit([&](auto& c) { return c.record_op(oplog, op, checkout_to); }, v_);
}

bool ContainerCalculator::holds(PeerID peer, Counter end) const {
    // The other calculators answer false, so their ops are fed again in each pass.
    const auto* text = std::get_if<RichtextCalc>(&v_);
    return text != nullptr && text->holds(peer, end);
}

Result<std::pair<ContainerDiff, DiffMode>> ContainerCalculator::compute_diff(ContainerIdx idx, OpLog& oplog,
                                                                             const DiffCalcVersionInfo& info,
                                                                             const NoteNewContainer& note) {
    return std::visit([&](auto& c) { return c.compute_diff(idx, oplog, info, note); }, v_);
}

void ContainerCalculator::end_pass() {
    std::visit([](auto& c) { c.end_pass(); }, v_);
}

}  // namespace vesk
