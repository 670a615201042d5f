#pragma once
// The immutable record of one movable-tree operation. Ops, the history cache and the
// tree calculator share it through one reference count and never change it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vesk/primitives/format.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/hash.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/rc.hpp"

namespace vesk {

// The reserved node under which deleted nodes hang. In ops a parent is an optional
// TreeID: absent is the top level, this id is the deleted part of the tree.
inline constexpr TreeID kDeletedTreeRoot{~PeerID{0}, 0x7FFFFFFF};

// Where a node hangs.
class TreeParent {
public:
    enum class Kind : std::uint8_t { Node = 0, Root = 1, Deleted = 2, Unexist = 3 };

    static constexpr TreeParent node(TreeID id) noexcept {
        return id == kDeletedTreeRoot ? deleted() : TreeParent(Kind::Node, id);
    }
    static constexpr TreeParent root() noexcept { return TreeParent(Kind::Root, {}); }
    static constexpr TreeParent deleted() noexcept { return TreeParent(Kind::Deleted, {}); }
    // Only the diff calculation uses it (no effective move at a version); never stored.
    static constexpr TreeParent unexist() noexcept { return TreeParent(Kind::Unexist, {}); }
    // The parent as ops write it: absent → Root, the reserved id → Deleted.
    static constexpr TreeParent from_op_parent(std::optional<TreeID> p) noexcept {
        return p.has_value() ? node(*p) : root();
    }

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr bool is_node() const noexcept { return kind_ == Kind::Node; }
    // The parent node (zero unless kind() is Node).
    constexpr TreeID node_id() const noexcept { return id_; }
    // The inverse of from_op_parent; Unexist has no op form and gives absent.
    constexpr std::optional<TreeID> to_op_parent() const noexcept {
        switch (kind_) {
            case Kind::Node: return id_;
            case Kind::Deleted: return kDeletedTreeRoot;
            default: return std::nullopt;
        }
    }

    static constexpr std::uint8_t to_code(Kind k) noexcept { return static_cast<std::uint8_t>(k); }
    static std::optional<Kind> kind_from_code(std::uint8_t code) noexcept;

    friend constexpr bool operator==(const TreeParent&, const TreeParent&) = default;

private:
    constexpr TreeParent(Kind k, TreeID id) noexcept : kind_(k), id_(id) {}
    Kind kind_;
    TreeID id_;
};

// Node(TreeID { peer: 1, counter: 2 }), Root, Deleted, Unexist
std::string debug_string(const TreeParent& p);
inline std::string to_string(const TreeParent& p) { return debug_string(p); }

enum class TreeOpKind : std::uint8_t { Create = 0, Move = 1, Delete = 2 };

struct TreeOp {
    TreeOpKind kind = TreeOpKind::Create;
    TreeID target;
    // Deleted for a Delete op.
    TreeParent parent = TreeParent::root();
    // Present for Create and Move.
    std::optional<FractionalIndex> position;

    static TreeOp create(TreeID target, TreeParent parent, FractionalIndex position) {
        return TreeOp{TreeOpKind::Create, target, parent, std::move(position)};
    }
    static TreeOp move(TreeID target, TreeParent parent, FractionalIndex position) {
        return TreeOp{TreeOpKind::Move, target, parent, std::move(position)};
    }
    static TreeOp deletion(TreeID target) { return TreeOp{TreeOpKind::Delete, target, TreeParent::deleted(), {}}; }

    // Whether the op puts its target into the deleted part of the tree.
    bool is_deletion() const noexcept { return kind == TreeOpKind::Delete || parent.kind() == TreeParent::Kind::Deleted; }

    friend bool operator==(const TreeOp&, const TreeOp&) = default;
};

std::string debug_string(const TreeOp& op);
inline std::string to_string(const TreeOp& op) { return debug_string(op); }

// A tree op packed into the space of a list op, held by value inside an op's content:
// recording a tree edit then costs no allocation of its own. Reads give a TreeOp value
// (`*p`, `p->target`); an empty one stands for no op.
class PackedTreeOp {
public:
    PackedTreeOp() noexcept = default;
    PackedTreeOp(const TreeOp& op) noexcept  // NOLINT: an op is stored as it is
        : position_(op.position.value_or(FractionalIndex())),
          target_peer_(op.target.peer),
          parent_peer_(op.parent.node_id().peer),
          target_counter_(op.target.counter),
          parent_counter_(op.parent.node_id().counter),
          kind_(op.kind),
          parent_kind_(op.parent.kind()),
          has_position_(op.position.has_value()),
          present_(true) {}
    PackedTreeOp(const Rc<TreeOp>& op) noexcept {  // NOLINT
        if (op) *this = PackedTreeOp(*op);
    }

    explicit operator bool() const noexcept { return present_; }
    // Fields read without making the op (no key copy).
    TreeOpKind kind() const noexcept { return kind_; }
    TreeID target() const noexcept { return TreeID{target_peer_, target_counter_}; }
    TreeOp operator*() const {
        TreeParent parent = TreeParent::root();
        switch (parent_kind_) {
            case TreeParent::Kind::Node: parent = TreeParent::node(TreeID{parent_peer_, parent_counter_}); break;
            case TreeParent::Kind::Deleted: parent = TreeParent::deleted(); break;
            case TreeParent::Kind::Unexist: parent = TreeParent::unexist(); break;
            case TreeParent::Kind::Root: break;
        }
        return TreeOp{kind_, TreeID{target_peer_, target_counter_}, parent,
                      has_position_ ? std::optional<FractionalIndex>(position_) : std::nullopt};
    }
    // The op as a temporary: `p->target` reads a field. A reference into it must not
    // outlive the expression; bind `*p` to a name for that.
    struct Arrow {
        TreeOp op;
        const TreeOp* operator->() const noexcept { return &op; }
    };
    Arrow operator->() const { return Arrow{**this}; }
    // A shared copy, for holders that keep ops by reference count.
    Rc<TreeOp> shared() const { return present_ ? Rc<TreeOp>::make(**this) : Rc<TreeOp>(); }

    friend bool operator==(const PackedTreeOp& a, const PackedTreeOp& b) {
        if (a.present_ != b.present_) return false;
        return !a.present_ || *a == *b;
    }

private:
    FractionalIndex position_;
    PeerID target_peer_ = 0;
    PeerID parent_peer_ = 0;
    Counter target_counter_ = 0;
    Counter parent_counter_ = 0;
    TreeOpKind kind_ = TreeOpKind::Create;
    TreeParent::Kind parent_kind_ = TreeParent::Kind::Root;
    bool has_position_ = false;
    bool present_ = false;
};

}  // namespace vesk

VESK_FORMATTER(vesk::TreeParent);
VESK_FORMATTER(vesk::TreeOp);

template <>
struct std::hash<vesk::TreeParent> {
    std::size_t operator()(const vesk::TreeParent& p) const noexcept {
        return vesk::hash_mix(p.node_id().peer,
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.node_id().counter)) << 8) |
                                  vesk::TreeParent::to_code(p.kind()));
    }
};
