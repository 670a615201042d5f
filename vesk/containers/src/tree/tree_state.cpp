/*
 * Keeps a tree as two indexes that must agree: a table from node id to its record (parent,
 * position, last move) and, per parent, an ordered set of children. Both change together in place
 * and remove_node, which local operations and diffs reach directly or through move_node. Reads go
 * down through the child orders to list nodes, and up through the records to find deletion and
 * cycles. A deleted node stays in the table under the Deleted parent. Applying a diff drops the
 * results of its moves, so a delta that may be malformed has to pass check_diff first.
 */
#include "vesk/containers/tree/tree_state.hpp"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

// Each order sits behind its own pointer, so a ChildOrder keeps its address while the table grows
// and a reference from orders_for stays good when other parents are added.
struct TreeState::ParentOrders {
    IdTable<TreeParent, std::unique_ptr<ChildOrder>> table;
};

TreeState::TreeState(ContainerIdx idx, PeerID peer)
    : idx_(idx), peer_(peer), rng_(std::make_unique<PositionRng>()), orders_(std::make_unique<ParentOrders>()) {}
// The moves and the destructor are defaulted here rather than where the class is declared, because
// destroying the owned ParentOrders needs the complete type.
TreeState::TreeState(TreeState&&) noexcept = default;
TreeState& TreeState::operator=(TreeState&&) noexcept = default;
TreeState::~TreeState() = default;

// The sort key is rebuilt from the record each time: position first, then the id of the last move
// to separate siblings with equal positions. Lookups and removals in a ChildOrder are given this
// key, so it must come from the same record values the child was inserted with. A record without a
// position uses the default key.
NodePosition TreeState::key_of(const NodeRecord& r) {
    return NodePosition{r.position ? *r.position : FractionalIndex::default_key(),
                        IdLp{r.last_move_id.peer, r.last_move_id.lamport}, r.last_move_id.counter};
}

bool TreeState::contains(TreeID id) const { return nodes_.contains(id); }

const NodeRecord* TreeState::node(TreeID id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Changing the parent, position or last move id through this pointer would leave the child order
// holding the node under its old key; use place for such changes.
NodeRecord* TreeState::node_mut(TreeID id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::size_t TreeState::node_count() const { return nodes_.size(); }

// Creates the order on first use. It stays in the table when its last child leaves, so an existing
// order can be empty.
ChildOrder& TreeState::orders_for(TreeParent parent) {
    auto it = orders_->table.find(parent);
    if (it != orders_->table.end()) return *it->second;
    orders_->table.emplace(parent, std::make_unique<ChildOrder>());
    return *orders_->table.at(parent);
}

// Null means the same to callers as an empty order: the parent has no children. Unlike orders_for,
// this adds nothing to the table.
const ChildOrder* TreeState::orders_of(TreeParent parent) const {
    auto it = orders_->table.find(parent);
    return it == orders_->table.end() ? nullptr : it->second.get();
}

// Inserts a new node or moves an existing one, without checking the parent or cycles. The old
// entry has to go first, while the old record still gives its key; a move within the same parent
// takes the same path because the key changes.
void TreeState::place(TreeID target, TreeParent parent, IdFull last_move, std::optional<FractionalIndex> position) {
    if (NodeRecord* old = node_mut(target)) {
        if (auto* from = const_cast<ChildOrder*>(orders_of(old->parent))) from->delete_child(target, key_of(*old));
    }
    NodeRecord rec{parent, std::move(position), last_move};
    // The key is taken before the record is moved into the table, since the move gives away its
    // position.
    orders_for(parent).insert_child(key_of(rec), target);
    nodes_.insert_or_assign(target, std::move(rec));
}

// Removes just this node. Records of its children would go on naming the missing id as parent,
// which is why check_diff refuses to un-create a node that has children. An unknown id is ignored.
void TreeState::remove_node(TreeID target) {
    const NodeRecord* old = node(target);
    if (old == nullptr) return;
    if (auto* from = const_cast<ChildOrder*>(orders_of(old->parent))) from->delete_child(target, key_of(*old));
    nodes_.erase(target);
}

// With check_cycles, both errors are returned before anything changes. A new target passes the
// ancestor test because it is not stored yet, and a new target placed under itself fails as a
// missing parent. Without check_cycles the caller must already know that the move is valid.
Result<void> TreeState::move_node(TreeID target, TreeParent parent, IdFull last_move,
                                  std::optional<FractionalIndex> position, bool check_cycles) {
    if (check_cycles) {
        if (parent.is_node() && !contains(parent.node_id())) {
            return ve_core::unexpected(VeskError::tree_error(VeskTreeError::parent_not_found(parent.node_id())));
        }
        if (is_ancestor_of(target, parent)) {
            return ve_core::unexpected(VeskError::tree_error(VeskTreeError::cyclic_move()));
        }
    }
    // The tests above look at node parents only, so an Unexist parent would pass them.
    VESK_CHECK(parent.kind() != TreeParent::Kind::Unexist, "a tree node cannot be placed under no parent");
    place(target, parent, last_move, std::move(position));
    return {};
}

// The parent itself counts as an ancestor, so moving a node under itself is a cycle too. With A >
// B > C, moving A under C walks C, B, A and answers true.
bool TreeState::is_ancestor_of(TreeID ancestor, TreeParent parent) const {
    if (!contains(ancestor)) return false;
    std::size_t steps = 0;
    while (parent.is_node()) {
        if (parent.node_id() == ancestor) return true;
        // A walk over stored nodes without a loop takes at most nodes_.size() steps. Going past
        // that answers true, so the move is refused and the walk still ends.
        if (++steps > nodes_.size()) return true;
        const NodeRecord* r = node(parent.node_id());
        if (r == nullptr) return false;
        parent = r->parent;
    }
    return false;
}

// Follows parents until the chain ends: false at Root, true at Deleted, nothing if it meets an
// Unexist parent, a missing node or a loop. Deleting a node rewrites just its own record, so
// descendants count as deleted through this walk: if A is deleted, its child B still names A, and
// B, A, Deleted gives true.
std::optional<bool> TreeState::is_parent_deleted(TreeParent parent) const {
    std::size_t steps = 0;
    while (true) {
        switch (parent.kind()) {
            case TreeParent::Kind::Root: return false;
            case TreeParent::Kind::Deleted: return true;
            case TreeParent::Kind::Unexist: return std::nullopt;
            case TreeParent::Kind::Node: break;
        }
        if (++steps > nodes_.size()) return std::nullopt;
        const NodeRecord* r = node(parent.node_id());
        if (r == nullptr) return std::nullopt;
        parent = r->parent;
    }
}

std::optional<bool> TreeState::is_deleted(TreeID id) const {
    const NodeRecord* r = node(id);
    if (r == nullptr) return std::nullopt;
    return is_parent_deleted(r->parent);
}

// A node directly under Deleted has no index, but a child of a deleted node still has one among
// its siblings.
std::optional<std::size_t> TreeState::index_of(TreeID id) const {
    const NodeRecord* r = node(id);
    if (r == nullptr || r->parent.kind() == TreeParent::Kind::Deleted) return std::nullopt;
    const ChildOrder* o = orders_of(r->parent);
    if (o == nullptr) return std::nullopt;
    return o->index_of(id, key_of(*r));
}

std::size_t TreeState::children_len(TreeParent parent) const {
    const ChildOrder* o = orders_of(parent);
    return o == nullptr ? 0 : o->size();
}

std::vector<TreeID> TreeState::children(TreeParent parent) const {
    std::vector<TreeID> out;
    if (const ChildOrder* o = orders_of(parent)) {
        out.reserve(o->size());
        o->for_each([&](const ChildEntry& e) { out.push_back(e.id); });
    }
    return out;
}

std::optional<ChildEntry> TreeState::child_at(TreeParent parent, std::size_t index) const {
    const ChildOrder* o = orders_of(parent);
    if (o == nullptr) return std::nullopt;
    return o->child_at(index);
}

bool TreeState::children_in_tree_form(TreeParent parent) const {
    const ChildOrder* o = orders_of(parent);
    return o != nullptr && o->is_tree();
}

// Returns all descendants, not just direct children. A parent's children are written as one block,
// then each child's subtree follows in turn. For A(A1(X), A2) and B(B1) the result is A, B, A1,
// A2, X, B1, whereas descendants_breadth_first gives A, B, A1, A2, B1, X.
std::vector<TreeNode> TreeState::children_of(TreeParent parent) const {
    std::vector<TreeNode> out;
    // An explicit stack instead of recursion: a deep tree must not exhaust the stack.
    struct Frame {
        TreeParent parent;
        std::vector<std::size_t> pending;  // rows of this parent's children, visited in order
        std::size_t next = 0;
    };
    // Frames keep row numbers instead of pointers because out reallocates as it grows.
    auto emit_children = [&](TreeParent p) {
        Frame f{p, {}, 0};
        if (const ChildOrder* o = orders_of(p)) {
            std::size_t i = 0;
            o->for_each([&](const ChildEntry& e) {
                const NodeRecord* r = node(e.id);
                f.pending.push_back(out.size());
                out.push_back(TreeNode{e.id, p, e.pos.position, i++, r ? r->last_move_id : IdFull{}});
            });
        }
        return f;
    };
    std::vector<Frame> stack;
    stack.push_back(emit_children(parent));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.pending.size()) {
            stack.pop_back();
            continue;
        }
        // The id is copied and next advanced before the push below, which can reallocate the stack
        // and leave top dangling.
        const TreeID child = out[top.pending[top.next++]].id;
        // Without a loop the stack cannot get deeper than the node count plus one frame for the
        // starting parent; past that the walk stops with what it has.
        if (stack.size() > nodes_.size() + 1) break;
        stack.push_back(emit_children(TreeParent::node(child)));
    }
    return out;
}

// A parent is listed before its children, an order to_diff depends on.
std::vector<TreeNode> TreeState::descendants_breadth_first(TreeParent parent) const {
    std::vector<TreeNode> out;
    std::deque<TreeParent> queue{parent};
    while (!queue.empty() && out.size() <= nodes_.size()) {
        const TreeParent p = queue.front();
        queue.pop_front();
        if (const ChildOrder* o = orders_of(p)) {
            std::size_t i = 0;
            o->for_each([&](const ChildEntry& e) {
                const NodeRecord* r = node(e.id);
                out.push_back(TreeNode{e.id, p, e.pos.position, i++, r ? r->last_move_id : IdFull{}});
                queue.push_back(TreeParent::node(e.id));
            });
        }
    }
    return out;
}

std::vector<NestedNode> TreeState::nested_children(TreeParent parent) const {
    std::vector<NestedNode> out;
    if (const ChildOrder* o = orders_of(parent)) {
        std::size_t i = 0;
        o->for_each([&](const ChildEntry& e) {
            out.push_back(NestedNode{e.id, parent, e.pos.position, i++, {}});
        });
    }
    // Children are filled level by level through pointers into the result; each level
    // is complete before the next is visited, so no vector that is pointed into grows.
    std::vector<NestedNode*> level;
    for (auto& n : out) level.push_back(&n);
    std::size_t visited = 0;
    // A loop among the parents would keep producing levels, so the count of visited nodes ends the
    // walk.
    while (!level.empty() && visited <= nodes_.size()) {
        std::vector<NestedNode*> next;
        for (NestedNode* n : level) {
            ++visited;
            if (const ChildOrder* o = orders_of(TreeParent::node(n->id))) {
                std::size_t i = 0;
                n->children.reserve(o->size());
                o->for_each([&](const ChildEntry& e) {
                    n->children.push_back(NestedNode{e.id, TreeParent::node(n->id), e.pos.position, i++, {}});
                });
                for (auto& c : n->children) next.push_back(&c);
            }
        }
        level = std::move(next);
    }
    return out;
}

// Finds a key that would put the target at index, counted among the siblings without the target.
// The state stays as it is: the result carries the target's key and, if no key fitted, new keys
// for some siblings, which must be applied as well for the order to come out right.
Result<TreePosition> TreeState::position_for_index(TreeID target, TreeParent parent, std::size_t index) {
    // The usual case reads only the two neighbours (the target left out where it
    // already hangs), so appending under a parent with many children stays cheap.
    if (const ChildOrder* o = orders_of(parent)) {
        std::optional<std::size_t> own;
        if (const NodeRecord* r = node(target); r != nullptr && r->parent == parent) {
            own = o->index_of(target, key_of(*r));
        }
        const std::size_t n = o->size() - (own ? 1 : 0);
        if (index > n) {
            return ve_core::unexpected(VeskError::tree_error(VeskTreeError::index_out_of_bound(n, index)));
        }
        // Maps an index that leaves out the target to one in the stored order. With children A, T,
        // B and T as target, own is 1: sibling(0) is A, and sibling(1) reads slot 2, B.
        const auto sibling = [&](std::size_t i) { return o->child_at(own && i >= *own ? i + 1 : i); };
        std::optional<FractionalIndex> left, right;
        if (index > 0) {
            if (auto e = sibling(index - 1)) left = e->pos.position;
        }
        if (index < n) {
            if (auto e = sibling(index)) right = e->pos.position;
        }
        // Neighbours can hold equal positions, since key_of separates them by move id, and then no
        // key lies between them. That case and jittered keys go on to the slower path.
        if (jitter_ == 0 && (!left || !right || *left < *right)) {
            if (auto one = FractionalIndex::key_for_gap(left, right)) return TreePosition{std::move(*one), {}};
        }
    }
    // The siblings the index counts: the target is left out where it already hangs.
    std::vector<ChildEntry> sibs;
    if (const ChildOrder* o = orders_of(parent)) {
        sibs.reserve(o->size());
        o->for_each([&](const ChildEntry& e) {
            if (e.id != target) sibs.push_back(e);
        });
    }
    const std::size_t n = sibs.size();
    // Tested again because a parent without an order skips the block above; it has no siblings, so
    // index 0 is the one valid place.
    if (index > n) {
        return ve_core::unexpected(VeskError::tree_error(VeskTreeError::index_out_of_bound(n, index)));
    }
    std::optional<FractionalIndex> left, right;
    if (index > 0) left = sibs[index - 1].pos.position;
    if (index < n) right = sibs[index].pos.position;
    auto one = jitter_ == 0 ? FractionalIndex::key_for_gap(left, right)
                            : jittered_key_between(left, right, *rng_, jitter_);
    if (one) return TreePosition{std::move(*one), {}};
    // No key fits: widen the run from `index` to the right until its upper bound leaves
    // room, and give the target and the run ascending keys in that gap.
    for (std::size_t end = index + 1; end <= n; ++end) {
        // Stays empty once the run reaches the last sibling, which leaves the gap open to the
        // right.
        std::optional<FractionalIndex> upper;
        if (end < n) upper = sibs[end].pos.position;
        // One key for the target plus one for each sibling in the run. With siblings A, B, C, D
        // and index 1, end 2 asks for two keys between A and C (target, B), and end 3 for three
        // between A and D (target, B, C).
        const std::size_t count = end - index + 1;
        std::vector<FractionalIndex> keys;
        bool made = false;
        if (jitter_ == 0) {
            if (auto ks = FractionalIndex::keys_for_gap(left, upper, count)) {
                keys = std::move(*ks);
                made = true;
            }
        } else {
            made = generate_between(left, upper, count, keys, *rng_, jitter_);
        }
        if (!made) continue;
        TreePosition out{keys[0], {}};
        out.rearranged.reserve(count - 1);
        // Key 0 belongs to the target, so sibling index + i - 1 gets key i and the run keeps its
        // relative order.
        for (std::size_t i = 1; i < count; ++i) out.rearranged.emplace_back(sibs[index + i - 1].id, keys[i]);
        return out;
    }
    // Appending gets here without a single retry, as there is no sibling to the right to widen
    // over.
    return ve_core::unexpected(VeskError::unknown("no tree position available"));
}

VeskValue TreeState::get_value() const {
    // Built bottom-up from the nested lists, with an explicit stack.
    std::vector<NestedNode> roots = nested_children(TreeParent::root());
    // Ids are written as counter@peer, so counter 5 of peer 12 reads "5@12". A root parent becomes
    // an empty value.
    auto parent_text = [](TreeParent p) -> VeskValue {
        switch (p.kind()) {
            case TreeParent::Kind::Node: return VeskValue::string(fmt::format("{}@{}", p.node_id().counter, p.node_id().peer));
            case TreeParent::Kind::Deleted:
                return VeskValue::string(fmt::format("{}@{}", kDeletedTreeRoot.counter, kDeletedTreeRoot.peer));
            default: return VeskValue();
        }
    };
    struct Frame {
        // Points into the roots lists, which must not change while frames exist.
        const std::vector<NestedNode>* list;
        std::size_t next = 0;
        VeskValueList built;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&roots, 0, {}});
    stack.back().built.reserve(roots.size());
    VeskValueList result;
    while (!stack.empty()) {
        Frame& top = stack.back();
        // next is not advanced when a child frame is pushed, only when that frame finishes. Until
        // then it still marks the node that the finished list of children belongs to. The push can
        // also invalidate top, hence the immediate continue.
        if (top.next < top.list->size()) {
            const NestedNode& n = (*top.list)[top.next];
            Frame child{&n.children, 0, {}};
            child.built.reserve(n.children.size());
            stack.push_back(std::move(child));
            continue;
        }
        VeskValueList done = std::move(top.built);
        stack.pop_back();
        // The bottom frame holds the top-level list, which has no node of its own to be wrapped
        // in.
        if (stack.empty()) {
            result = std::move(done);
            break;
        }
        Frame& parent = stack.back();
        const NestedNode& n = (*parent.list)[parent.next++];
        VeskValueMap m;
        m.emplace("id", VeskValue::string(fmt::format("{}@{}", n.id.counter, n.id.peer)));
        m.emplace("parent", parent_text(n.parent));
        m.emplace("meta", VeskValue(meta_container(n.id)));
        m.emplace("index", VeskValue(static_cast<std::int64_t>(n.index)));
        m.emplace("fractional_index", VeskValue::string(to_string(n.position)));
        m.emplace("children", VeskValue::list(std::move(done)));
        parent.built.push_back(VeskValue::map(std::move(m)));
    }
    return VeskValue::list(std::move(result));
}

bool TreeState::is_state_empty() const { return nodes_.empty(); }

// Turns the id of a non-root Map container back into a node id by its peer and counter. Only a
// node that is stored and not deleted, itself or through an ancestor, gives a result.
std::optional<TreeID> TreeState::child_position(const ContainerID& id) const {
    if (id.is_root() || id.get_type() != ContainerType::Map) return std::nullopt;
    const TreeID t{id.peer(), id.counter()};
    auto deleted = is_deleted(t);
    if (!deleted || *deleted) return std::nullopt;
    return t;
}

bool TreeState::contains_child(const ContainerID& id) const { return child_position(id).has_value(); }

// Deleted nodes are left out because the walk starts at the root. Parents come before children and
// siblings in ascending index, so replaying the items in order on an empty tree finds each parent
// present and each index in range.
TreeDiff TreeState::to_diff() const {
    TreeDiff out;
    for (const TreeNode& n : descendants_breadth_first(TreeParent::root())) {
        out.items.push_back(TreeDiffItem{n.id, TreeCreate{n.parent.to_op_parent(), n.index, n.position}});
    }
    return out;
}

// Returns the meta container of the target if the operation deletes it; containers of its
// descendants are not listed. An error leaves the tree unchanged.
Result<std::vector<ContainerID>> TreeState::apply_local_op(const TreeOp& op, IdFull id) {
    std::vector<ContainerID> deleted;
    switch (op.kind) {
        case TreeOpKind::Create:
        case TreeOpKind::Move: {
            if (!op.position) return ve_core::unexpected(VeskError::tree_error(VeskTreeError::invalid_parent()));
            auto ok = move_node(op.target, op.parent, id, op.position, true);
            if (!ok) return ve_core::unexpected(ok.error());
            // Moving a node under Deleted amounts to a delete and is reported as one.
            if (op.parent.kind() == TreeParent::Kind::Deleted) deleted.push_back(meta_container(op.target));
            break;
        }
        case TreeOpKind::Delete: {
            // A deleted node keeps no position, so it is ordered under Deleted by the default key
            // and then its move id.
            auto ok = move_node(op.target, TreeParent::deleted(), id, std::nullopt, true);
            if (!ok) return ve_core::unexpected(ok.error());
            deleted.push_back(meta_container(op.target));
            break;
        }
    }
    return deleted;
}

// --- diffs ---

namespace {

VeskError corrupt() { return VeskError::of(VeskError::Kind::DecodeDataCorruptionError); }

}  // namespace

// Items are judged in order, each against the effects of those before it: creating A and then B
// under A passes even if A is not stored yet, while the reverse order fails on the missing parent.
Result<void> TreeState::check_diff(const TreeDelta& delta, DiffMode mode) const {
    // The items are simulated on an overlay of (exists, parent) per touched node and
    // child counts per touched parent; the state itself is not changed.
    struct Over {
        // False marks a node un-created earlier in the delta and hides the stored record; parent
        // is then just a filler.
        bool exists = false;
        TreeParent parent = TreeParent::root();
    };
    // Flat tables: a cycle check looks up every step of an ancestor walk here first.
    IdTable<TreeID, Over> over;
    // Changes relative to the stored child counts. A node with 2 stored children that both move
    // away has 2 - 2 = 0 left and may then be un-created.
    IdTable<TreeParent, std::int64_t> child_delta;
    auto lookup = [&](TreeID id) -> std::optional<TreeParent> {
        if (auto it = over.find(id); it != over.end()) {
            if (!it->second.exists) return std::nullopt;
            return it->second.parent;
        }
        if (const NodeRecord* r = node(id)) return r->parent;
        return std::nullopt;
    };
    auto count_children = [&](TreeID id) -> std::int64_t {
        std::int64_t n = static_cast<std::int64_t>(children_len(TreeParent::node(id)));
        if (auto it = child_delta.find(TreeParent::node(id)); it != child_delta.end()) n += it->second;
        return n;
    };
    // Each item can add at most one node, so a longer walk must be going round a loop.
    const std::size_t bound = nodes_.size() + delta.diff.size() + 1;
    auto closes_cycle = [&](TreeID target, TreeParent parent) {
        std::size_t steps = 0;
        while (parent.is_node()) {
            if (parent.node_id() == target) return true;
            if (++steps > bound) return true;
            auto p = lookup(parent.node_id());
            if (!p) return false;
            parent = *p;
        }
        return false;
    };
    auto set = [&](TreeID target, std::optional<TreeParent> parent) {
        auto bump = [&](TreeParent p, std::int64_t by) {
            if (auto it = child_delta.find(p); it != child_delta.end()) {
                it->second += by;
            } else {
                child_delta.insert_or_assign(p, by);
            }
        };
        // The old parent must be read before the overlay entry is replaced below, or the wrong
        // count would go down.
        if (auto old = lookup(target)) bump(*old, -1);
        if (parent) bump(*parent, 1);
        over.insert_or_assign(target, Over{parent.has_value(), parent.value_or(TreeParent::root())});
    };
    const bool checked = checked_mode(mode);
    for (const TreeDeltaItem& item : delta.diff) {
        const bool exists = lookup(item.target).has_value();
        switch (item.action) {
            case TreeMoveAction::UnCreate:
                if (!exists || count_children(item.target) > 0) return ve_core::unexpected(corrupt());
                set(item.target, std::nullopt);
                continue;
            case TreeMoveAction::Move:
                if (!exists) return ve_core::unexpected(corrupt());
                [[fallthrough]];
            case TreeMoveAction::Create:
                // apply_diff_and_convert dereferences the position of creates and moves, so one
                // without a position is refused here.
                if (!item.position) return ve_core::unexpected(corrupt());
                break;
            case TreeMoveAction::Delete:
            case TreeMoveAction::MoveInDelete: break;
        }
        // Such a parent would otherwise reach the VESK_CHECK in move_node.
        if (item.parent.kind() == TreeParent::Kind::Unexist) return ve_core::unexpected(corrupt());
        if (item.parent.is_node() && !lookup(item.parent.node_id())) return ve_core::unexpected(corrupt());
        if (closes_cycle(item.target, item.parent)) {
            // In a checked mode move_node refuses a cyclic create or move and leaves the tree
            // alone, so the simulation skips it too. Deletes and MoveInDelete are applied without
            // that test in every mode, so a cycle there has to fail the whole delta.
            const bool skippable = checked && (item.action == TreeMoveAction::Move || item.action == TreeMoveAction::Create);
            if (!skippable) return ve_core::unexpected(corrupt());
            continue;
        }
        set(item.target, item.parent);
    }
    return {};
}

// In a checked mode a move that would close a cycle is refused by move_node and skipped, and the
// remaining items still apply.
void TreeState::apply_diff(const TreeDelta& delta, DiffMode mode) {
    const bool checked = checked_mode(mode);
    for (const TreeDeltaItem& item : delta.diff) {
        const IdFull& id = item.last_effective_move_op_id;
        switch (item.action) {
            case TreeMoveAction::Create:
            case TreeMoveAction::Move:
                (void)move_node(item.target, item.parent, id, item.position, checked);
                break;
            case TreeMoveAction::UnCreate: remove_node(item.target); break;
            case TreeMoveAction::Delete:
            case TreeMoveAction::MoveInDelete: (void)move_node(item.target, item.parent, id, item.position, false); break;
        }
    }
}

// Makes the same changes as apply_diff and also records those visible from the root. Each index is
// measured in the tree as it stands at that item, so the resulting items are valid only when
// replayed in order.
TreeDiff TreeState::apply_diff_and_convert(const TreeDelta& delta, DiffMode mode) {
    TreeDiff out;
    const bool checked = checked_mode(mode);
    // The node must be stored. Deletes and un-creates make sure by testing is_deleted first; for
    // moves it is check_diff that refuses an unknown target.
    auto now_parent = [&](TreeID t) { return node(t)->parent; };
    for (const TreeDeltaItem& item : delta.diff) {
        const IdFull& id = item.last_effective_move_op_id;
        const TreeID t = item.target;
        switch (item.action) {
            case TreeMoveAction::Create: {
                if (!move_node(t, item.parent, id, item.position, checked)) break;
                // A parent whose status cannot be determined counts as deleted, so no create is
                // reported under it.
                if (is_parent_deleted(item.parent).value_or(true)) break;
                out.items.push_back(TreeDiffItem{t, TreeCreate{item.parent.to_op_parent(), index_of(t).value_or(0),
                                                               *item.position}});
                break;
            }
            case TreeMoveAction::UnCreate: {
                // The item is built before the removal, while the parent and index can still be
                // read.
                if (is_deleted(t) == std::optional<bool>(false)) {
                    out.items.push_back(
                        TreeDiffItem{t, TreeDelete{now_parent(t).to_op_parent(), index_of(t).value_or(0)}});
                }
                remove_node(t);
                break;
            }
            case TreeMoveAction::Move: {
                // The old place has to be read before the move overwrites it.
                const TreeParent old_parent = now_parent(t);
                const std::size_t old_index = index_of(t).value_or(0);
                const bool was_deleted = is_deleted(t).value_or(true);
                if (!move_node(t, item.parent, id, item.position, checked)) break;
                const bool deleted_now = is_deleted(t).value_or(true);
                if (deleted_now) {
                    // A move into a deleted subtree shows as a delete at the old place; if the
                    // node was hidden already, nothing is reported.
                    if (!was_deleted) out.items.push_back(TreeDiffItem{t, TreeDelete{old_parent.to_op_parent(), old_index}});
                    break;
                }
                // Counted after the move, with the target at its new place: in A, B, C, moving A
                // to the end gives old index 0 and new index 2.
                const std::size_t index = index_of(t).value_or(0);
                // A node coming back from deletion is reported as a create. Its descendants become
                // visible with it but get no items here.
                if (was_deleted) {
                    out.items.push_back(TreeDiffItem{t, TreeCreate{item.parent.to_op_parent(), index, *item.position}});
                } else {
                    out.items.push_back(TreeDiffItem{t, TreeMove{item.parent.to_op_parent(), index, *item.position,
                                                                 old_parent.to_op_parent(), old_index}});
                }
                break;
            }
            case TreeMoveAction::Delete: {
                // A node already hidden, itself or through an ancestor, yields no second delete,
                // though its record is still updated below.
                if (is_deleted(t) == std::optional<bool>(false)) {
                    out.items.push_back(
                        TreeDiffItem{t, TreeDelete{now_parent(t).to_op_parent(), index_of(t).value_or(0)}});
                }
                (void)move_node(t, item.parent, id, item.position, false);
                break;
            }
            case TreeMoveAction::MoveInDelete: (void)move_node(t, item.parent, id, item.position, false); break;
        }
    }
    return out;
}

std::string to_string(TreeMoveAction a) {
    switch (a) {
        case TreeMoveAction::Create: return "Create";
        case TreeMoveAction::UnCreate: return "UnCreate";
        case TreeMoveAction::Move: return "Move";
        case TreeMoveAction::Delete: return "Delete";
        case TreeMoveAction::MoveInDelete: return "MoveInDelete";
    }
    // Reached only by a value outside the enumerators.
    return "Unknown";
}

// Doubled braces are how fmt writes one literal brace. An item without a position prints None.
std::string debug_string(const TreeDeltaItem& item) {
    return fmt::format("TreeDeltaItem {{ target: {}@{}, action: {}, parent: {}, position: {}, last: {}@{} L{} }}",
                       item.target.counter, item.target.peer, to_string(item.action), debug_string(item.parent),
                       item.position ? to_string(*item.position) : std::string("None"),
                       item.last_effective_move_op_id.counter, item.last_effective_move_op_id.peer,
                       item.last_effective_move_op_id.lamport);
}

}  // namespace vesk
