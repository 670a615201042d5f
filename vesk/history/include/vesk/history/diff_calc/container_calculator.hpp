#pragma once
// One calculator per container met by a diff computation, of the container's kind:
//   0 Map, 1 List, 2 Richtext, 3 Tree, 4 MovableList, 5 Counter, 6 Unknown
// (chosen by the kind bits of the container's index; any other kind is Unknown). Each
// pass begins tracking, records the container's ops in causal order, computes the diff
// between the two versions and ends.
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "vesk/history/diff_calc/calc_counter.hpp"
#include "vesk/history/diff_calc/calc_list.hpp"
#include "vesk/history/diff_calc/calc_map.hpp"
#include "vesk/history/diff_calc/calc_movable_list.hpp"
#include "vesk/history/diff_calc/calc_richtext.hpp"
#include "vesk/history/diff_calc/tree_calc.hpp"

namespace vesk {

enum class CalculatorKind : std::uint8_t {
    Map = 0,
    List = 1,
    Richtext = 2,
    Tree = 3,
    MovableList = 4,
    Counter = 5,
    Unknown = 6,
};

std::uint8_t to_code(CalculatorKind k) noexcept;
std::optional<CalculatorKind> calculator_kind_from_code(std::uint8_t code) noexcept;
// The kind for a container index: its kind bits 0–5, anything else Unknown.
CalculatorKind calculator_kind_of(ContainerIdx idx) noexcept;

class ContainerCalculator {
public:
    // Alternatives in kind-number order.
    using Variant =
        std::variant<MapCalc, ListCalc, RichtextCalc, TreeDiffCalculator, MovableListCalc, CounterCalc, UnknownCalc>;

    explicit ContainerCalculator(CalculatorKind kind);
    static ContainerCalculator for_container(ContainerIdx idx) { return ContainerCalculator(calculator_kind_of(idx)); }

    CalculatorKind kind() const noexcept { return static_cast<CalculatorKind>(v_.index()); }
    Variant& variant() noexcept { return v_; }
    const Variant& variant() const noexcept { return v_; }

    Result<void> begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode mode);
    // `checkout_to`: the version right before the op, given with a container's first op
    // of each change.
    Result<void> record_op(OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to);
    // Whether every op of the container by `peer` below `end` was recorded before (by a
    // tracker kept from earlier computations), so recording them again changes nothing.
    bool holds(PeerID peer, Counter end) const;
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx idx, OpLog& oplog,
                                                            const DiffCalcVersionInfo& info,
                                                            const NoteNewContainer& note);
    void end_pass();

private:
    Variant v_;
};

}  // namespace vesk
