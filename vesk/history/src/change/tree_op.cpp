/*
 * Turns numeric codes into parent kinds and prints tree ops and their parents for debugging. A
 * code above 3 yields nullopt, which the caller has to handle.
 */
#include "vesk/history/change/tree_op.hpp"

#include <fmt/format.h>

namespace vesk {

std::optional<TreeParent::Kind> TreeParent::kind_from_code(std::uint8_t code) noexcept {
    switch (code) {
        case 0: return Kind::Node;
        case 1: return Kind::Root;
        case 2: return Kind::Deleted;
        case 3: return Kind::Unexist;
        default: return std::nullopt;
    }
}

std::string debug_string(const TreeParent& p) {
    switch (p.kind()) {
        case TreeParent::Kind::Node: return fmt::format("Node({})", debug_string(p.node_id()));
        case TreeParent::Kind::Root: return "Root";
        case TreeParent::Kind::Deleted: return "Deleted";
        case TreeParent::Kind::Unexist: return "Unexist";
    }
    // Reached only for a kind outside the four enumerators.
    return "Unexist";
}

std::string debug_string(const TreeOp& op) {
    // Anything other than Create or Move prints as Delete, so a new kind needs its own test here.
    const char* kind = op.kind == TreeOpKind::Create ? "Create" : op.kind == TreeOpKind::Move ? "Move" : "Delete";
    return fmt::format("TreeOp {{ kind: {}, target: {}, parent: {}, position: {} }}", kind, debug_string(op.target),
                       debug_string(op.parent), op.position ? debug_string(*op.position) : std::string("None"));
}

}  // namespace vesk
