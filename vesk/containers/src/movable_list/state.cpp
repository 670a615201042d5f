/*
 * Keeps a movable list as a tree of list items plus a map of elements, where an item is visible
 * when an element points at it and dead otherwise. Positions come in two counts, User for visible
 * items and Op for all items, and the tree's cached lengths serve lookups and translation in both.
 * item_index_ leads from an item's id to its leaf and child_index_ from a child container to its
 * element, so both maps have to follow changes to the tree and the elements. Local operations
 * change these structures directly and report removed children; a diff is checked in full, then
 * applied as deletions, insertions and element changes while an event is composed.
 */
#include "vesk/containers/movable_list/state.hpp"

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "vesk/history/change/list_op.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Counts visible items, so a dead item has length 0 and a finder by this length never settles on
// one by its offset.
struct UserLen {
    static std::uint64_t cache_len(const ListItemCache& c) { return static_cast<std::uint32_t>(c.user_len); }
    static std::uint64_t elem_len(const ListItem& i) { return i.pointed_by.has_value() ? 1 : 0; }
};
// Counts every item, dead ones included. These are the positions that operations and diffs use.
struct OpLen {
    static std::uint64_t cache_len(const ListItemCache& c) { return static_cast<std::uint32_t>(c.include_dead_len); }
    static std::uint64_t elem_len(const ListItem&) { return 1; }
};
// A list item's entry in its parent caches both of its lengths exactly, so a finder by
// either length has settled on the item when it picks the entry (see `query`).
template <class Field>
struct ItemFinder : LenFinder<ListItemKind, Field> {
    using LenFinder<ListItemKind, Field>::LenFinder;
    std::uint64_t settled_offset() const { return this->remaining; }
};
using UserFinder = ItemFinder<UserLen>;
using OpFinder = ItemFinder<OpLen>;

// Descends by the `From` count and adds up the `To` count of every child passed on
// the way: a translated position without a second walk back up from the leaf.
template <class From, class To>
struct CountingFinder {
    ItemFinder<From> inner;
    // `To` items to the left of the spot reached so far. It grows at each level of the descent and
    // is complete once the leaf is chosen.
    std::uint64_t before = 0;

    explicit CountingFinder(std::uint64_t target) : inner(target) {}

    template <class Children>
    std::pair<std::size_t, bool> choose(const Children& children, bool leaves) {
        // The pick comes first, so that just the siblings to its left are added. With `To` lengths
        // 3, 0, 2 and slot 2 picked, `before` grows by 3.
        auto picked = inner.choose(children, leaves);
        for (std::size_t i = 0; i < picked.first; ++i) before += To::cache_len(children[i].cache);
        return picked;
    }
    std::pair<std::uint64_t, bool> confirm(const ListItem& e) const { return inner.confirm(e); }
    std::uint64_t settled_offset() const { return inner.settled_offset(); }
};

// The index must lie below the tree's `From` length, which item_at checks beforehand; a miss here
// means that the cached lengths disagree with the leaves, so it is treated as a broken invariant.
template <class From, class To>
std::optional<MovableListState::ItemAt> counted_item_at(const MovableListState::Tree& tree, std::uint64_t index) {
    auto [q, f] = tree.query(CountingFinder<From, To>(index));
    VESK_CHECK(q.has_value() && q->found, "assertion failed: list item found by position");
    return MovableListState::ItemAt{q->cursor.leaf, f.before};
}

// check_diff refuses element, position and inserted item ids that carry this lamport.
constexpr Lamport kMaxLamport = std::numeric_limits<Lamport>::max();
// The position an element has before the caller gives it one.
constexpr IdLp kPlaceholder{std::numeric_limits<PeerID>::max(), 0};

[[noreturn]] void unreachable(const char* what) {
    fatal(fmt::format("internal error: entered unreachable code: {}", what));
}

// Each local op and diff is one trace record named after the step (free below trace).
void trace_step(const char* step) {
    // The logger is looked up on the first call and kept by reference, so later calls pay for the
    // level test alone.
    static spdlog::logger& log = ve_core::log::logger("vesk::containers");
    if (log.should_log(spdlog::level::trace)) log.trace("movable_list_state: {}", step);
}

// The one error check_diff gives for a diff that does not fit the state.
VeskError corrupt() { return VeskError::of(VeskError::Kind::DecodeDataCorruptionError); }

std::int32_t cache_field(const ListItemCache& c, ListIndexKind kind) {
    return kind == ListIndexKind::User ? c.user_len : c.include_dead_len;
}

// A fresh single value for an event item.
ListDeltaValue one_value(ValueOrChild v) {
    ListDeltaValue out;
    out.push_back(std::move(v));
    return out;
}

// Event steps, each composed onto what the event already says. Positions count the
// list as the event leaves it, so they are the state's positions at that moment.
void event_delete(ListDelta& event, std::uint64_t at, std::uint64_t n) {
    // A range made up of dead items has no visible length and must leave the event as it is.
    if (n == 0) return;
    event.compose_replace(at, ListDeltaValue{}, n);
}
void event_insert(ListDelta& event, std::uint64_t at, ValueOrChild v, bool from_move) {
    // The trailing 0 deletes nothing, so visible items from `at` onwards shift right by one.
    // `from_move` marks a value that was already in the list before the event.
    event.insert_at(at, ListDeltaItem::make_replace(one_value(std::move(v)), ListDeltaMeta{from_move}, 0));
}
void event_replace(ListDelta& event, std::uint64_t at, ValueOrChild v) {
    // One value goes in and one goes out, so positions after `at` stay the same.
    event.compose_replace(at, one_value(std::move(v)), 1);
}

}  // namespace

std::string ListItemKind::debug(const ListItem& e) {
    return fmt::format("ListItem {{ pointed_by: {}, id: {} }}",
                       e.pointed_by ? debug_string(e.pointed_by->to_idlp()) : std::string("None"), debug_string(e.id));
}

std::string debug_string(const MovableListInnerDelta& d) {
    std::string out = "MovableListInnerDelta { list: [";
    bool first = true;
    for (const MovableListItem& item : d.list) {
        if (!first) out += ", ";
        first = false;
        if (const auto* r = std::get_if<MovableListRetain>(&item)) {
            out += fmt::format("Retain({})", r->len);
        } else if (const auto* ins = std::get_if<MovableListInsert>(&item)) {
            out += "Insert([";
            for (std::size_t i = 0; i < ins->ids.size(); ++i) {
                if (i > 0) out += ", ";
                out += debug_string(ins->ids[i]);
            }
            out += "])";
        } else {
            out += fmt::format("Delete({})", std::get<MovableListDelete>(item).len);
        }
    }
    out += "], elements: {";
    first = true;
    for (const auto& [id, e] : d.elements) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("{}: {{ pos: {}, value: {}, value_updated: {}, value_id: {} }}", debug_string(id),
                           e.pos ? debug_string(*e.pos) : std::string("None"), debug_string(e.value), e.value_updated,
                           e.value_id ? debug_string(*e.value_id) : std::string("None"));
    }
    out += "} }";
    return out;
}

// --- positions ---

std::optional<LeafIndex> MovableListState::leaf_at(std::uint64_t index, ListIndexKind kind) const {
    // The length itself is refused too: the end of the list has no leaf, and callers that accept
    // it, such as insert_item and translate_index, handle it on their own.
    if (index >= len(kind)) return std::nullopt;
    if (kind == ListIndexKind::User) {
        auto [q, f] = list_.query(UserFinder(index));
        VESK_CHECK(q.has_value() && q->found, "assertion failed: list item found by user position");
        return q->cursor.leaf;
    }
    auto [q, f] = list_.query(OpFinder(index));
    VESK_CHECK(q.has_value() && q->found, "assertion failed: list item found by op position");
    return q->cursor.leaf;
}

// Counts the items of the given kind that lie before the leaf, going down the path from the root.
// The leaf itself is not counted, so for a dead item the User position is where it would show if
// it became visible.
std::uint64_t MovableListState::pos_of_elem(LeafIndex leaf, ListIndexKind kind) const {
    if (!list_.contains_leaf(leaf)) fatal("assertion failed: the leaf is in the list");
    const auto path = list_.path_to(ChildRef::to_leaf(leaf));
    std::uint64_t before = 0;
    // At every level: the items of the siblings before the path.
    for (std::size_t d = 1; d < path.size(); ++d) {
        // path[d].arr is the slot taken inside the node at path[d - 1], which is why the walk
        // starts at 1: the root has no siblings.
        const auto& parent = list_.node(path[d - 1].arena.index);
        for (std::size_t i = 0; i < path[d].arr; ++i) {
            before += static_cast<std::uint32_t>(cache_field(parent.children[i].cache, kind));
        }
    }
    return before;
}

std::optional<MovableListState::ItemAt> MovableListState::item_at(std::uint64_t index, ListIndexKind from,
                                                                  ListIndexKind to) const {
    // Finds the item by one count and returns its leaf along with the number of items of the other
    // count before it. With items visible, dead, visible, User index 1 gives the third item, and
    // its Op position is 2.
    if (index >= len(from)) return std::nullopt;
    if (from == ListIndexKind::User) {
        return to == ListIndexKind::User ? counted_item_at<UserLen, UserLen>(list_, index)
                                         : counted_item_at<UserLen, OpLen>(list_, index);
    }
    return to == ListIndexKind::User ? counted_item_at<OpLen, UserLen>(list_, index)
                                     : counted_item_at<OpLen, OpLen>(list_, index);
}

std::optional<std::uint64_t> MovableListState::translate_index(std::uint64_t index, ListIndexKind from,
                                                               ListIndexKind to) const {
    const std::uint64_t n = len(from);
    // The end maps to the end, which lets an exclusive range end be translated although no item
    // stands there. Below it, a dead item maps to the User position of the next visible one: with
    // visible, dead, visible, Op 1 and Op 2 both give User 1.
    if (index == n) return len(to);
    if (index > n) return std::nullopt;
    auto at = item_at(index, from, to);
    VESK_CHECK(at.has_value(), "assertion failed: position below the length found");
    return at->before;
}

const Element* MovableListState::element(CompactIdLp id) const {
    auto it = elements_.find(id);
    return it == elements_.end() ? nullptr : &it->second;
}

std::optional<LeafIndex> MovableListState::leaf_of(IdLp item) const {
    // No entry means that the list holds no item with this id. Callers take that as a normal case,
    // for instance when an element's position names an item that was already deleted.
    auto it = item_index_.find(item);
    if (it == item_index_.end()) return std::nullopt;
    return it->second;
}

const Element* MovableListState::element_at(std::uint64_t index) const {
    auto leaf = leaf_at(index, ListIndexKind::User);
    if (!leaf.has_value()) return nullptr;
    const ListItem& item = list_.leaf(*leaf).elem;
    if (!item.pointed_by.has_value()) return nullptr;
    return element(*item.pointed_by);
}

std::optional<std::uint64_t> MovableListState::child_index(const ContainerID& id) const {
    // The entry is no more than a hint, because deleting an element does not clear it. The
    // element, its present value and the item at its position are therefore each checked before a
    // position is returned.
    auto c = child_index_.find(id);
    if (c == child_index_.end()) return std::nullopt;
    const Element* e = element(c->second);
    if (e == nullptr) return std::nullopt;
    // The element may have been given another value since the entry was written.
    const std::optional<ContainerID> held = e->value.as_container();
    if (!held.has_value() || !(*held == id)) return std::nullopt;
    auto leaf = leaf_of(e->pos);
    if (!leaf.has_value()) return std::nullopt;
    // An item pointing at another element: the entry is stale, not a position.
    const ListItem& item = list_.leaf(*leaf).elem;
    if (!item.pointed_by.has_value() || !(*item.pointed_by == c->second)) return std::nullopt;
    return pos_of_elem(*leaf, ListIndexKind::User);
}

// --- values ---

MovableListValues::MovableListValues(const MovableListState& state) : state_(&state) {
    const auto& tree = state.list_;
    // With no visible item the stack stays empty, and the first next() already reports the end.
    if (!tree.empty() && tree.tree_cache().user_len >= 1) {
        stack_.emplace_back(tree.root_index(), 0);
        visited_ = 1;
    }
}

std::optional<VeskValue> MovableListValues::next() {
    const auto& tree = state_->list_;
    // A depth-first walk in list order over an explicit stack of nodes, each with the slot to
    // visit next. The stack refers to nodes of the state's tree, so the state must outlive the
    // walk and stay unchanged during it.
    while (!stack_.empty()) {
        auto& [node_index, next_child] = stack_.back();
        const auto& node = tree.node(node_index);
        if (next_child >= node.children.size()) {
            stack_.pop_back();
            continue;
        }
        // The slot moves on before the push below, so the node resumes at the following child when
        // it is on top again. The references into `stack_` are not used after that push.
        const auto& child = node.children[next_child++];
        // A subtree or leaf without visible items is passed over by its cached length, so long
        // dead stretches cost little.
        if (child.cache.user_len < 1) continue;
        ++visited_;
        if (child.index.is_internal()) {
            stack_.emplace_back(child.index.index, 0);
            continue;
        }
        const ListItem& item = tree.leaf(LeafIndex{child.index.index}).elem;
        if (!item.pointed_by.has_value()) continue;
        const Element* e = state_->element(*item.pointed_by);
        // A visible item must have its element in the map; skipping it would make the values
        // disagree with the User length.
        if (e == nullptr) fatal("no entry found for key");
        return e->value;
    }
    return std::nullopt;
}

MovableListValues MovableListState::values() const { return MovableListValues(*this); }

VeskValue MovableListState::list_value() const {
    VeskValueList out;
    out.reserve(static_cast<std::size_t>(user_len()));
    auto it = values();
    while (auto v = it.next()) out.push_back(std::move(*v));
    return VeskValue::list(std::move(out));
}

// --- internal steps ---

void MovableListState::point_item(LeafIndex leaf, std::optional<CompactIdLp> elem) {
    list_.change_leaf(leaf, [&](ListItem& item) {
        item.pointed_by = elem;
        LeafChange<ListItem> r;
        // `pointed_by` decides the item's User length, so the counts cached above the leaf have to
        // follow. The change is reported even if the same element is written again.
        r.cache_changed = true;
        return r;
    });
}

LeafIndex MovableListState::insert_item_at(std::uint64_t op_pos, IdFull id) {
    // The item starts out dead: it takes up an Op position but no User position until
    // set_element_pos points an element at it.
    return insert_item(op_pos, ListItem{std::nullopt, id});
}

LeafIndex MovableListState::insert_item(std::uint64_t op_pos, ListItem item) {
    const std::uint64_t n = op_len();
    if (op_pos > n) fatal(fmt::format("Index {} out of range. The length is {}", op_pos, n));
    // Taken before the item is moved into the tree, since it is still needed for the index
    // afterwards.
    const IdLp key = item.id.idlp();
    LeafIndex leaf;
    // The end has no leaf to insert in front of, so appending is a case of its own.
    if (op_pos == n) {
        leaf = list_.push_back(std::move(item)).leaf;
    } else {
        auto at = leaf_at(op_pos, ListIndexKind::Op);
        // Offset 0 on the item now at `op_pos` puts the new one in front of it, and that item
        // moves to op_pos + 1.
        leaf = list_.insert_at_cursor(BTreeCursor{*at, 0}, std::move(item)).cursor.leaf;
    }
    item_index_.insert_or_assign(key, leaf);
    return leaf;
}

std::optional<VeskValue> MovableListState::set_element_value(CompactIdLp elem, VeskValue value, IdLp value_id) {
    // The new child is recorded before the old one is dropped. The drop below is skipped when old
    // and new value are equal; otherwise setting the same child again would erase the entry just
    // written.
    if (const auto child = value.as_container()) child_index_.insert_or_assign(*child, elem);
    auto it = elements_.find(elem);
    if (it != elements_.end()) {
        if (const auto old = it->second.value.as_container()) {
            if (!(it->second.value == value)) child_index_.erase(*old);
        }
        VeskValue previous = std::move(it->second.value);
        it->second.value = std::move(value);
        it->second.value_id = value_id;
        return previous;
    }
    // A new element has no item yet. The caller has to follow with set_element_pos, which replaces
    // the placeholder by a real position.
    elements_.emplace(elem, Element{std::move(value), value_id, kPlaceholder});
    return std::nullopt;
}

PosChange MovableListState::set_element_pos(CompactIdLp elem, IdLp pos, bool remove_old_item) {
    std::optional<IdLp> old_pos;
    auto it = elements_.find(elem);
    if (it != elements_.end()) {
        // Nothing moves, so the change returned names no leaf and nothing newly visible.
        if (it->second.pos == pos) return PosChange{};
        old_pos = it->second.pos;
        it->second.pos = pos;
    } else {
        // The element has neither value nor writer yet; apply_diff_and_convert sets the value
        // first, so that it does not come through here.
        elements_.emplace(elem, Element{VeskValue(), kPlaceholder, pos});
    }
    PosChange change;
    if (auto leaf = leaf_of(pos)) {
        const ListItem& item = list_.leaf(*leaf).elem;
        // Every item is made by one atom placing one element: another element here
        // would be left pointing at an item that no longer knows it.
        if (item.pointed_by.has_value() && !(*item.pointed_by == elem)) {
            fatal("assertion failed: a list item is claimed by two elements");
        }
        // Read before point_item, because `item` refers to the leaf that the next call changes.
        change.newly_visible = !item.pointed_by.has_value();
        point_item(*leaf, elem);
        change.new_leaf = *leaf;
    }
    if (old_pos.has_value()) {
        if (auto old_leaf = leaf_of(*old_pos)) {
            // Either the old item leaves the list for good, or it stays as a dead item so that Op
            // positions do not shift. Only in the second case is its leaf reported, which
            // move_indices needs to find the old position.
            if (remove_old_item) {
                item_index_.erase(*old_pos);
                list_.remove_leaf(*old_leaf);
            } else {
                point_item(*old_leaf, std::nullopt);
                change.old_leaf = *old_leaf;
            }
        }
    }
    return change;
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> MovableListState::move_indices(
    const PosChange& change) const {
    std::optional<std::uint64_t> old_index;
    if (change.old_leaf.has_value()) old_index = pos_of_elem(*change.old_leaf, ListIndexKind::User);
    // The element gained no visible place, so the caller gets just the old position to delete from
    // the event.
    if (!change.newly_visible) return {std::nullopt, old_index};
    VESK_CHECK(change.new_leaf.has_value(), "assertion failed: a newly visible item has a leaf");
    // Counted with the old item already dead. The event inserts before it deletes, so a new place
    // to the right must count the old item again. Moving A behind C in A B C gives old 0 and new
    // 2, raised to 3: inserting at 3 gives A B C A, and deleting at 0 leaves B C A.
    std::uint64_t new_index = pos_of_elem(*change.new_leaf, ListIndexKind::User);
    // The old item still counts in the list before the move.
    if (old_index.has_value() && new_index > *old_index) ++new_index;
    return {new_index, old_index};
}

void MovableListState::push_decoded_item(IdFull id, std::optional<std::pair<CompactIdLp, Element>> element) {
    // Decoded items are appended, so they have to arrive in list order. One without an element
    // becomes a dead item.
    std::optional<CompactIdLp> pointed;
    if (element.has_value()) {
        pointed = element->first;
        if (const auto child = element->second.value.as_container()) {
            child_index_.insert_or_assign(*child, element->first);
        }
        elements_.insert_or_assign(element->first, std::move(element->second));
    }
    LeafIndex leaf = list_.push_back(ListItem{pointed, id}).leaf;
    item_index_.insert_or_assign(id.idlp(), leaf);
}

template <class F>
std::uint64_t MovableListState::remove_items(std::uint64_t start, std::uint64_t end, F&& gone) {
    // Removes the Op range from `start` up to but not including `end`, and returns how many of its
    // items were visible. `gone` gets the element of each visible item and must not touch the
    // tree, which may be in the middle of a drain; erasing the element from the map is left to it.
    std::uint64_t visible = 0;
    auto take = [&](const ListItem& item) {
        item_index_.erase(item.id.idlp());
        if (!item.pointed_by.has_value()) return;
        ++visible;
        gone(*item.pointed_by);
    };
    // An empty or reversed range removes nothing and makes no calls.
    if (end <= start) return 0;
    // A single item is removed by its leaf, without setting up a drain over a range.
    if (end - start == 1) {
        auto leaf = leaf_at(start, ListIndexKind::Op);
        VESK_CHECK(leaf.has_value(), "assertion failed: deleted item inside the list");
        auto removed = list_.remove_leaf(*leaf);
        VESK_CHECK(removed.has_value(), "assertion failed: list item removed");
        take(*removed);
        return visible;
    }
    auto drain = list_.drain(OpFinder(start), OpFinder(end));
    while (auto item = drain.next()) take(*item);
    // The drain is finished before the function returns, so callers can go on to read positions
    // from the tree.
    drain.finish();
    return visible;
}

// --- local operations ---

std::vector<ContainerID> MovableListState::apply_local_op(const RawOpContent& content, IdFull id) {
    // Changes the state for one local operation and returns the child containers whose elements
    // were deleted or overwritten. The operation must fit the state: a bad position or a missing
    // element is fatal, not an error to return.
    trace_step("apply_local_op");
    std::vector<ContainerID> removed;
    if (const auto* ins = std::get_if<RawListInsert>(&content.v)) {
        const std::uint64_t n = op_len();
        // One test covers the loop: each insertion lengthens the list by one, so pos + k never
        // passes the end.
        if (ins->pos > n) fatal(fmt::format("Index {} out of range. The length is {}", ins->pos, n));
        for (std::size_t k = 0; k < ins->values.size(); ++k) {
            // Each value gets its own id, counted up from the operation's id. That id serves at
            // once as the element's id, its value's writer and its item's id, until a later set or
            // move changes the last two.
            const IdFull item_id = id.inc(static_cast<std::int32_t>(k));
            const IdLp at = item_id.idlp();
            const CompactIdLp e(at);
            // A new element on its own new item: the item is inserted already pointed at,
            // so the counts above it change once.
            if (!elements_.emplace(e, Element{ins->values[k], at, at})) {
                fatal("assertion failed: a newly inserted element is not in the list yet");
            }
            if (const auto child = ins->values[k].as_container()) child_index_.insert_or_assign(*child, e);
            insert_item(ins->pos + k, ListItem{e, item_id});
        }
        return removed;
    }
    const auto* stored = std::get_if<OpContent>(&content.v);
    const ListOp* op = stored != nullptr ? stored->as_list() : nullptr;
    if (op == nullptr) unreachable("a movable list takes list operations");
    if (const auto* del = op->get_if<ListOp::Delete>()) {
        const DeleteSpan& span = del->span.span;
        if (span.signed_len == 0) return removed;
        const std::int64_t start = span.start();
        const std::int64_t end = span.end();
        // The bounds are compared as signed numbers first; a negative start cast to unsigned would
        // turn into a huge position.
        if (start < 0 || end < start || static_cast<std::uint64_t>(end) > op_len()) {
            fatal(fmt::format("Index {} out of range. The length is {}", std::max<std::int64_t>(end, 0), op_len()));
        }
        // The span counts Op positions, so dead items inside it are removed as well, without
        // reporting anything.
        remove_items(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end), [&](CompactIdLp e) {
            auto it = elements_.find(e);
            if (it == elements_.end()) unreachable("a visible item points at a missing element");
            if (const auto child = it->second.value.as_container()) removed.push_back(*child);
            elements_.erase(it);
        });
        return removed;
    }
    if (const auto* mv = op->get_if<ListOp::Move>()) {
        const CompactIdLp e(mv->elem_id);
        auto it = elements_.find(e);
        if (it == elements_.end()) fatal("assertion failed: a moved element is in the list");
        const IdLp old_pos = it->second.pos;
        // The old item is still in place when the new one goes in, so a move to the right aims one
        // further. In a b c d, moving b from 1 to 3 inserts at 4, giving a b c d b; removing the
        // old item leaves a c d b with b at 3. A move to the left uses `to` as it is.
        const std::uint64_t at = mv->to > mv->from ? std::uint64_t{mv->to} + 1 : std::uint64_t{mv->to};
        // The new item is inserted already pointed at; the old one is removed.
        it->second.pos = id.idlp();
        insert_item(at, ListItem{e, id});
        if (!(old_pos == id.idlp())) {
            // The old item is found by its id and not by its position, which the insertion above
            // may have shifted.
            if (auto old_leaf = leaf_of(old_pos)) {
                item_index_.erase(old_pos);
                list_.remove_leaf(*old_leaf);
            }
        }
        return removed;
    }
    if (const auto* set = op->get_if<ListOp::Set>()) {
        const CompactIdLp e(set->elem_id);
        if (!elements_.contains(e)) fatal("assertion failed: a set element is in the list");
        // The writer becomes this operation even if the value is the same. The element keeps its
        // item, so no position changes.
        auto previous = set_element_value(e, set->value, id.idlp());
        if (previous.has_value()) {
            // A set of the same child keeps it: only a replaced child is removed.
            const std::optional<ContainerID> old = previous->as_container();
            if (old.has_value() && !(*previous == set->value)) removed.push_back(*old);
        }
        return removed;
    }
    unreachable("a movable list takes inserts of values, deletes, moves and sets");
}

// --- diffs ---

Result<void> MovableListState::check_diff(const MovableListInnerDelta& diff, DiffMode mode) const {
    // Tests the whole diff against the unchanged state, because the steps that apply it treat a
    // misfit as fatal. Sums use 128 bits so that large lengths in the diff cannot wrap around and
    // pass the bounds tests.
    __extension__ typedef unsigned __int128 U128;
    const U128 n = op_len();
    // Deletions, walked as they are applied: positions against the list before the
    // diff, a delete does not advance.
    U128 o = 0;
    // The list is not changed here, so a place in it is `o` plus what was deleted so far. Retain
    // 2, Delete 3, Retain 1, Delete 1 puts the second delete at 3 + 3 = 6, and the list needs at
    // least 7 items.
    U128 deleted = 0;
    std::unordered_set<CompactIdLp> deleted_elements;
    std::unordered_set<IdLp> deleted_items;
    for (const MovableListItem& item : diff.list) {
        if (const auto* r = std::get_if<MovableListRetain>(&item)) {
            o += r->len;
        } else if (const auto* d = std::get_if<MovableListDelete>(&item)) {
            // Tested before the walk, which bounds the loop below by the list's real length. A
            // retain past the end is not refused by itself, only when a delete or insert follows
            // it.
            if (o + d->len + deleted > n) return ve_core::unexpected(corrupt());
            if (d->len == 0) continue;
            // Which elements lose their items (walks only what is deleted).
            auto leaf = leaf_at(static_cast<std::uint64_t>(o + deleted), ListIndexKind::Op);
            for (std::uint64_t k = 0; k < d->len && leaf.has_value(); ++k) {
                const ListItem& li = list_.leaf(*leaf).elem;
                deleted_items.insert(li.id.idlp());
                if (li.pointed_by.has_value()) deleted_elements.insert(*li.pointed_by);
                auto next = list_.next_node(ChildRef::to_leaf(*leaf));
                leaf = next.has_value() ? std::optional<LeafIndex>(unwrap_leaf(*next)) : std::nullopt;
            }
            deleted += d->len;
        }
    }
    // Insertions: positions against the list after the deletions.
    o = 0;
    // Cannot go below zero, since each delete was tested to end inside the list.
    U128 len_now = n - deleted;
    std::unordered_set<IdLp> new_items;
    for (const MovableListItem& item : diff.list) {
        if (const auto* r = std::get_if<MovableListRetain>(&item)) {
            o += r->len;
        } else if (const auto* ins = std::get_if<MovableListInsert>(&item)) {
            // Being equal to the length is allowed and means appending.
            if (o > len_now) return ve_core::unexpected(corrupt());
            for (const IdFull& id : ins->ids) {
                if (id.lamport == kMaxLamport) return ve_core::unexpected(corrupt());
                // A repeated id would make item_index_ forget the earlier item. An id that this
                // same diff deletes is refused as well, because the index still holds it here.
                if (item_index_.contains(id.idlp()) || !new_items.insert(id.idlp()).second) {
                    return ve_core::unexpected(corrupt());
                }
            }
            o += ins->ids.size();
            len_now += ins->ids.size();
        }
    }
    // The tree caches lengths as 32-bit signed numbers, so the final item count must fit one.
    if (len_now > static_cast<U128>(std::numeric_limits<std::int32_t>::max())) return ve_core::unexpected(corrupt());
    // Elements.
    std::unordered_set<IdLp> targets;
    for (const auto& [id, delta] : diff.elements) {
        if (id.lamport == kMaxLamport) return ve_core::unexpected(corrupt());
        if (delta.pos.has_value()) {
            if (delta.pos->lamport == kMaxLamport) return ve_core::unexpected(corrupt());
            // Two elements placed on the same item would end in the fatal test of set_element_pos.
            if (!targets.insert(*delta.pos).second) return ve_core::unexpected(corrupt());
        }
        const CompactIdLp e(id);
        const bool held = elements_.contains(e);
        // Such an element is erased from the map in the deletion step, so by the time its delta is
        // read it is treated like a new one.
        const bool loses_item = deleted_elements.contains(e);
        // An element the state will not hold when its delta is read needs both; the
        // deletion step fills them in outside Checkout.
        const bool filled = held && loses_item && mode != DiffMode::Checkout;
        if ((!held || loses_item) && !filled && (!delta.pos.has_value() || !delta.value_id.has_value())) {
            return ve_core::unexpected(corrupt());
        }
        // The target item must be free or already this element's.
        if (delta.pos.has_value() && !deleted_items.contains(*delta.pos)) {
            // A position without an item in the list is accepted; the element then gains no
            // visible place and is dropped when applied.
            if (auto leaf = leaf_of(*delta.pos)) {
                const ListItem& li = list_.leaf(*leaf).elem;
                if (li.pointed_by.has_value() && !(*li.pointed_by == e)) return ve_core::unexpected(corrupt());
            }
        }
    }
    return {};
}

Result<ListDelta> MovableListState::apply_diff_and_convert(const MovableListInnerDelta& diff, DocAccess& doc,
                                                           DiffMode mode) {
    trace_step("apply_diff_and_convert");
    auto ok = check_diff(diff, mode);
    if (!ok.has_value()) return ve_core::unexpected(ok.error());
    // Everything that can fail happens before the list changes: register the child
    // containers the event may name.
    ChildRefMaker maker(doc);
    for (const auto& [id, delta] : diff.elements) {
        auto r = maker.register_value(delta.value);
        if (!r.has_value()) return ve_core::unexpected(r.error());
        // The value held now is registered too, because a delta that changes just the position
        // makes the event insert that value again.
        if (const Element* held = element(CompactIdLp(id))) {
            auto h = maker.register_value(held->value);
            if (!h.has_value()) return ve_core::unexpected(h.error());
        }
    }
    auto convert = [&](const VeskValue& v) {
        auto c = maker.to_value_or_child(v);
        if (!c.has_value()) fatal("assertion failed: a registered child converts");
        return std::move(*c);
    };

    ListDelta event;
    // Values of elements that lost their item in the deletion step. If one turns up again with an
    // equal value, the event can mark the insertion as a move.
    std::unordered_map<CompactIdLp, VeskValue> deleted;
    // A copy, because the deletion step fills in what a delta leaves out.
    std::map<IdLp, ElementDelta> elements = diff.elements;
    const bool fill = mode != DiffMode::Checkout && !elements.empty();

    // Deletions.
    std::uint64_t o = 0;
    // Here the list shrinks along the way, so `o` alone is the current position and a delete does
    // not advance it. check_diff, reading an unchanged list, had to add the deleted count.
    for (const MovableListItem& item : diff.list) {
        if (const auto* r = std::get_if<MovableListRetain>(&item)) {
            o += r->len;
            continue;
        }
        const auto* d = std::get_if<MovableListDelete>(&item);
        if (d == nullptr || d->len == 0) continue;
        // Both ends are translated before the items go, while the positions still exist. With
        // items visible, dead, visible, visible, deleting Op 1 to 3 gives User 1 to 2, so the
        // event deletes one value.
        auto u0 = translate_index(o, ListIndexKind::Op, ListIndexKind::User);
        auto u1 = translate_index(o + d->len, ListIndexKind::Op, ListIndexKind::User);
        if (!u0.has_value() || !u1.has_value()) unreachable("a diff deletes past the list");
        event_delete(event, *u0, *u1 - *u0);
        const std::uint64_t visible = remove_items(o, o + d->len, [&](CompactIdLp e) {
            auto it = elements_.find(e);
            if (it == elements_.end()) unreachable("a visible item points at a missing element");
            deleted.insert_or_assign(e, it->second.value);
            if (fill) {
                auto de = elements.find(e.to_idlp());
                if (de != elements.end()) {
                    // The delta names no writer, so the element keeps its value and writer. It
                    // counts as not updated, which lets report_move see a plain move.
                    if (!de->second.value_id.has_value()) {
                        de->second.value = it->second.value;
                        de->second.value_id = it->second.value_id;
                        de->second.value_updated = false;
                    }
                    // A delta that changes just the value falls back to the old position. If that
                    // item was deleted, the element gains no visible place and is dropped later.
                    if (!de->second.pos.has_value()) de->second.pos = it->second.pos;
                }
            }
            elements_.erase(it);
        });
        if (visible != *u1 - *u0) unreachable("the visible items deleted differ from the event's count");
    }

    // Insertions: new dead items.
    o = 0;
    for (const MovableListItem& item : diff.list) {
        if (const auto* r = std::get_if<MovableListRetain>(&item)) {
            o += r->len;
        } else if (const auto* ins = std::get_if<MovableListInsert>(&item)) {
            // All new items go in dead, so the event has nothing to say yet; elements claim them
            // in the next step.
            for (std::size_t k = 0; k < ins->ids.size(); ++k) insert_item_at(o + k, ins->ids[k]);
            o += ins->ids.size();
        }
    }

    // Elements.
    auto report_move = [&](CompactIdLp e, std::optional<std::uint64_t> new_index,
                           std::optional<std::uint64_t> old_index, const VeskValue& value, bool value_updated) {
        // The insertion is reported before the deletion, the order for which move_indices worked
        // out its positions. Swapping the two would shift the event by one for moves to the right.
        if (new_index.has_value()) {
            // It counts as a move if the element leaves an old place with its value unchanged, or
            // if this diff deleted it earlier with an equal value.
            bool from_move = old_index.has_value() && !value_updated;
            if (auto d = deleted.find(e); d != deleted.end()) {
                from_move = from_move || d->second == value;
                deleted.erase(d);
            }
            event_insert(event, *new_index, convert(value), from_move);
        }
        if (old_index.has_value()) event_delete(event, *old_index, 1);
    };
    for (auto& [id, delta] : elements) {
        const CompactIdLp e(id);
        auto it = elements_.find(e);
        // The element is new, or the deletion step erased it. In both cases it is built afresh
        // from the delta.
        if (it == elements_.end()) {
            if (!delta.pos.has_value() || !delta.value_id.has_value()) {
                unreachable("a new element without position or value id");
            }
            // The value goes in first, so that set_element_pos finds an element and only has to
            // replace its placeholder position.
            set_element_value(e, delta.value, *delta.value_id);
            PosChange change = set_element_pos(e, *delta.pos, false);
            auto [new_index, old_index] = move_indices(change);
            report_move(e, new_index, old_index, delta.value, delta.value_updated);
            // No item became visible for this element, so keeping it would leave an entry that the
            // list never shows.
            if (!change.newly_visible) elements_.erase(e);
            continue;
        }
        // Value. A set that writes the value the element already shows still becomes its
        // writer (no event): a peer that applied it as an op has it so, and the two
        // must save the same record.
        if (delta.value_id.has_value() && (mode != DiffMode::Import || it->second.value_id < *delta.value_id)) {
            if (!(delta.value == it->second.value)) {
                deleted.erase(e);
                const IdLp pos = it->second.pos;
                set_element_value(e, delta.value, *delta.value_id);
                if (auto leaf = leaf_of(pos)) {
                    // The element stays on its item, so the event swaps one value in place.
                    event_replace(event, pos_of_elem(*leaf, ListIndexKind::User), convert(delta.value));
                }
            } else {
                it->second.value_id = *delta.value_id;
            }
        }
        // Position.
        const Element& now = elements_.at(e);
        // The same rule for positions: on import only a greater position id moves the element.
        if (delta.pos.has_value() && !(*delta.pos == now.pos) &&
            (mode != DiffMode::Import || now.pos < *delta.pos)) {
            // Taken after the value step, so an element that is both set and moved is inserted at
            // its new place with the new value.
            const VeskValue value = now.value;
            // The old item stays as a dead item: removing it here would shift Op positions that
            // the diff did not say to delete.
            PosChange change = set_element_pos(e, *delta.pos, false);
            auto [new_index, old_index] = move_indices(change);
            report_move(e, new_index, old_index, value, delta.value_updated);
            // The element has left its old item and its new position shows nothing, so it goes;
            // the event has already deleted the old place.
            if (!change.newly_visible) elements_.erase(e);
        }
    }
    for (const auto& [e, value] : deleted) elements_.erase(e);
    // Retains at the end say nothing changes there, so the event is the same without them.
    event.trim_trailing_retains();
    return event;
}

Result<ListDelta> MovableListState::to_diff(DocAccess& doc) const {
    ChildRefMaker maker(doc);
    // Values are converted first and packed afterwards, so a child that fails to convert ends the
    // call before a delta is begun.
    std::vector<ValueOrChild> converted;
    converted.reserve(static_cast<std::size_t>(user_len()));
    auto it = values();
    while (auto v = it.next()) {
        auto c = maker.to_value_or_child(*v);
        if (!c.has_value()) return ve_core::unexpected(c.error());
        converted.push_back(std::move(*c));
    }
    VESK_CHECK(converted.size() == user_len(), "assertion failed: every visible item has its element");
    ListDelta delta;
    ListDeltaValue chunk;
    for (ValueOrChild& v : converted) {
        // One event item holds a limited number of values, so a long list becomes several
        // insertions in a row. The chunk is reset after it is moved from.
        if (chunk.full()) {
            delta.push(ListDeltaItem::make_replace(std::move(chunk), ListDeltaMeta{}, 0));
            chunk = ListDeltaValue{};
        }
        chunk.push_back(std::move(v));
    }
    // Holds the last, partly filled chunk. An empty list pushes nothing and gives an empty delta.
    if (!chunk.empty()) delta.push(ListDeltaItem::make_replace(std::move(chunk), ListDeltaMeta{}, 0));
    return delta;
}

}  // namespace vesk
