/*
 * Gives a movable list one handle that works detached on its own items or attached on a document's
 * state. An attached list counts in two ways: user positions cover the elements a caller sees, op
 * positions also cover items that show nothing. The attached writes check bounds in user
 * positions, look up the op position or element id the op needs, and record it with a hint in user
 * positions. Lookup and recording share one hold of the state, except when a child container goes
 * in. Detached inserts, deletes and reads are passed to a plain list handler, while mov and set
 * edit the items here.
 */
#include "vesk/document/handler/movable_list.hpp"

#include <utility>
#include <vector>

#include "vesk/containers/movable_list/state.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/list_copy.hpp"
#include "vesk/document/handler/write_hold.hpp"
#include "range_checks.hpp"

namespace vesk {

using handler_detail::record_op;
using handler_detail::state_as;
using handler_detail::with_txn;
using handler_detail::WriteHold;
using handler_detail::checked_end;

namespace {

// The item showing the element at user index `p` (below the user length).
struct ShownItem {
    ID id;                 // the item's id (what a delete names)
    IdLp elem;             // the element on it
    // Op positions before the item; at least the user index, since hidden items are counted too.
    std::uint64_t op_index = 0;
    // Points into the state, so it may be used only while the state is held and before an op is
    // recorded.
    const Element* element = nullptr;
};

// Goes from user position to item, and from the item to the element it shows. The caller must have
// checked that p is below the user length, because a miss at either step is fatal and not an error
// result.
ShownItem shown_at(const MovableListState& s, std::uint64_t p) {
    // One descent finds the item and counts the op positions before it.
    auto at = s.item_at(p, ListIndexKind::User, ListIndexKind::Op);
    if (!at.has_value()) fatal("called `Option::unwrap()` on a `None` value: a movable list element the state counts");
    const ListItem* item = s.list().get_elem(at->leaf);
    // An item that no element is tied to is hidden and has no user position, so reaching one here
    // means the state contradicts itself.
    if (item == nullptr || !item->pointed_by.has_value()) {
        fatal("called `Option::unwrap()` on a `None` value: the item of a visible element");
    }
    const Element* e = s.element(*item->pointed_by);
    if (e == nullptr) fatal("called `Option::unwrap()` on a `None` value: a movable list element the state counts");
    return ShownItem{ID{item->id.peer, item->id.counter}, item->pointed_by->to_idlp(), at->before, e};
}

// Takes positions up to and including the user length, as an insert at the end needs the op
// position of the end. Callers check the bound first; a position beyond it is fatal.
std::uint64_t op_index_of(const MovableListState& s, std::uint64_t user_pos) {
    auto o = s.translate_index(user_pos, ListIndexKind::User, ListIndexKind::Op);
    if (!o.has_value()) fatal("called `Option::unwrap()` on a `None` value: a user index within the list");
    return *o;
}

}  // namespace

MovableListHandler MovableListHandler::new_detached_state() {
    return MovableListHandler(std::make_shared<Detached>());
}

ContainerID MovableListHandler::id() const {
    if (attached_) return attached_->id;
    return handler_detail::detached_id(ContainerType::MovableList);
}

std::optional<AttachedHandler> MovableListHandler::attached_copy() const {
    if (!detached_) return std::nullopt;
    auto d = detached_->lock();
    return d->attached;
}

Handler MovableListHandler::to_handler() const { return Handler(*this); }

Result<std::uint64_t> MovableListHandler::len() const {
    if (!attached_) return as_detached_list().len();
    auto state = attached_->inner().state->lock();
    // A loaded list is read from its record until something needs its state.
    auto view = state->store().movable_list_view(attached_->idx);
    if (!view.has_value()) return fail(view.error());
    // The record and the built state must both answer in user positions, so that the length does
    // not depend on which one is read.
    if (*view != nullptr) return (*view)->user_len();
    auto l = state_as<MovableListState>(*state, attached_->idx);
    if (!l.has_value()) return fail(l.error());
    return (*l)->user_len();
}

// An index past the end gives an empty optional, not an error.
Result<std::optional<HandlerOrValue>> MovableListHandler::get(std::uint64_t index) const {
    if (!attached_) return as_detached_list().get(index);
    // Filled under the state lock and used after it is released, so value_or_child runs without
    // the lock.
    VeskValue value;
    {
        auto state = attached_->inner().state->lock();
        auto view = state->store().movable_list_view(attached_->idx);
        if (!view.has_value()) return fail(view.error());
        if (*view != nullptr) {
            auto v = (*view)->get(index);
            if (!v.has_value()) return std::optional<HandlerOrValue>();
            value = std::move(*v);
        } else {
            auto l = state_as<MovableListState>(*state, attached_->idx);
            if (!l.has_value()) return fail(l.error());
            const Element* e = (*l)->element_at(index);
            if (e == nullptr) return std::optional<HandlerOrValue>();
            // Copied, because the element stays in the state; the value read from the view above
            // can be moved.
            value = e->value;
        }
    }
    return handler_detail::value_or_child(std::move(value), *attached_);
}

Result<VeskValue> MovableListHandler::get_value() const {
    if (!attached_) return as_detached_list().get_value();
    return handler_detail::attached_value(*attached_);
}

Result<void> MovableListHandler::insert(std::uint64_t pos, VeskValue value) {
    if (!attached_) {
        // The list handler has to work on this list's own items, or the insert would be lost with
        // the temporary.
        ListHandler l = as_detached_list();
        return l.insert(pos, std::move(value));
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return insert_with_txn(txn, pos, std::move(value)); });
}

// Detached, this cannot succeed, but it tests bound and value in the same order as the attached
// path, so a bad argument gets the same error in either mode before the misuse error.
Result<void> MovableListHandler::insert_with_txn(Transaction& txn, std::uint64_t pos, VeskValue value) {
    if (!attached_) {
        auto n = len();
        if (!n.has_value()) return fail(n.error());
        if (pos > *n) return fail(VeskError::out_of_bound(pos, *n, VESK_POSITION_INFO()));
        if (value.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
        return fail(VeskError::misuse_detached_container("with_state"));
    }
    // Held from the length check to the recording, so the op position worked out in between still
    // fits when the op goes in.
    WriteHold hold(txn, *attached_);
    auto l = state_as<MovableListState>(hold.state(), attached_->idx);
    if (!l.has_value()) return fail(l.error());
    const std::uint64_t n = (*l)->user_len();
    // A position equal to the length is allowed and appends.
    if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
    if (value.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
    const std::uint64_t op_pos = op_index_of(**l, pos);
    VeskValueList values;
    values.push_back(std::move(value));
    // The op carries the op position and the hint the user position. The two differ as soon as a
    // hidden item lies before the insert, so they must not be swapped.
    return hold.record(RawListInsert{std::move(values), op_pos}, OpHint(OpHint::ListInsert{pos, 1}));
}

Result<Handler> MovableListHandler::insert_container(std::uint64_t pos, Handler child) {
    if (!attached_) {
        ListHandler l = as_detached_list();
        return l.insert_container(pos, std::move(child));
    }
    return with_txn(attached_->inner(),
                    [&](Transaction& txn) { return insert_container_with_txn(txn, pos, std::move(child)); });
}

// Records an insert of the new container's id, then copies the child into that container. The
// returned handler is for the copy.
Result<Handler> MovableListHandler::insert_container_with_txn(Transaction& txn, std::uint64_t pos, Handler child) {
    if (!attached_) {
        auto n = len();
        if (!n.has_value()) return fail(n.error());
        if (pos > *n) return fail(VeskError::out_of_bound(pos, *n, VESK_POSITION_INFO()));
        return fail(VeskError::misuse_detached_container("with_state"));
    }
    std::optional<ContainerID> new_id;
    {
        WriteHold hold(txn, *attached_);
        auto l = state_as<MovableListState>(hold.state(), attached_->idx);
        if (!l.has_value()) return fail(l.error());
        const std::uint64_t n = (*l)->user_len();
        if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
        // Worked out under the hold but used after its release, so no step between here and
        // record_op may write to this list.
        const std::uint64_t op_pos = op_index_of(**l, pos);
        // The source is read under its own locks (it may be a container of this document).
        hold.release();
        // The source is checked before the insert is recorded, so a refusal leaves no empty
        // container in the list.
        auto copyable = handler_detail::check_copy_source(child);
        if (!copyable.has_value()) return fail(copyable.error());
        new_id = handler_detail::child_container_id(txn, child.container_type());
        VeskValueList values;
        values.emplace_back(*new_id);
        // The hold is gone by now, so this goes through record_op instead of hold.record.
        auto r = record_op(txn, *attached_, RawListInsert{std::move(values), op_pos}, OpHint(OpHint::ListInsert{pos, 1}));
        if (!r.has_value()) return fail(r.error());
    }
    return child.attach(txn, *attached_, *new_id);
}

Result<void> MovableListHandler::delete_(std::uint64_t pos, std::uint64_t len) {
    if (!attached_) {
        ListHandler l = as_detached_list();
        return l.delete_(pos, len);
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return delete_with_txn(txn, pos, len); });
}

Result<void> MovableListHandler::delete_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len) {
    // An empty range succeeds before position or mode is looked at, even with pos past the end.
    if (len == 0) return {};
    if (!attached_) {
        auto n = this->len();
        if (!n.has_value()) return fail(n.error());
        return fail(handler_detail::detached_delete_error(pos, len, *n, "with_state"));
    }
    // One hold of the state for the bound check, the whole range and its ops.
    WriteHold hold(txn, *attached_);
    auto l = state_as<MovableListState>(hold.state(), attached_->idx);
    if (!l.has_value()) return fail(l.error());
    const std::uint64_t n = (*l)->user_len();
    std::uint64_t end = 0;
    // Catches a pos + len that does not fit in 64 bits, such as pos UINT64_MAX with len 2. The
    // true end cannot be expressed, so the error reports UINT64_MAX.
    if (!checked_end(pos, len, end)) return fail(VeskError::out_of_bound(UINT64_MAX, n, VESK_POSITION_INFO()));
    if (end > n) return fail(VeskError::out_of_bound(end, n, VESK_POSITION_INFO()));
    // The targets are collected before the first op is recorded, since each delete changes the
    // state that shown_at reads. The bound check above keeps len within the list, and so the
    // reserve as well.
    std::vector<std::pair<ID, std::uint64_t>> targets;
    targets.reserve(len);
    for (std::uint64_t k = 0; k < len; ++k) {
        const std::uint64_t p = pos + k;
        ShownItem item = shown_at(**l, p);
        // Since p is pos + k, an op index of at least p is also at least k, so the subtraction
        // below cannot wrap.
        if (item.op_index < p) fatal("assertion failed: op_index >= user_index");
        // The op index once the k positions before it in this call are gone.
        targets.emplace_back(item.id, item.op_index - k);
    }
    // The same hint serves each op: once the element at pos is gone, the next one has moved into
    // its place.
    const DeleteSpan hint_span{static_cast<std::int64_t>(pos), 1};
    for (const auto& [id, op_pos] : targets) {
        const DeleteSpan span{static_cast<std::int64_t>(op_pos), 1};
        // One op per element, because hidden items may lie between neighbours and each delete
        // names its item by id.
        auto r = hold.record(OpContent(DeleteSpanWithId{id, span}), OpHint(OpHint::ListDelete{hint_span}));
        if (!r.has_value()) return r;
    }
    return {};
}

// The destination is the index the element has afterwards. Moving 0 to 2 in [a, b, c, d] first
// leaves [b, c, d] and then gives [b, c, a, d].
Result<void> MovableListHandler::mov(std::uint64_t from, std::uint64_t to) {
    if (!attached_) {
        auto d = detached_->lock();
        auto& items = d->content.items;
        if (from >= items.size()) return fail(VeskError::out_of_bound(from, items.size(), VESK_POSITION_INFO()));
        if (to >= items.size()) return fail(VeskError::out_of_bound(to, items.size(), VESK_POSITION_INFO()));
        HandlerOrValue moved = std::move(items[from]);
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
        // The list is one shorter here, so a destination that was the last index is now the end,
        // which insert accepts.
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
        return {};
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return mov_with_txn(txn, from, to); });
}

Result<void> MovableListHandler::mov_with_txn(Transaction& txn, std::uint64_t from, std::uint64_t to) {
    if (!attached_) {
        auto n = len();
        if (!n.has_value()) return fail(n.error());
        if (from >= *n) return fail(VeskError::out_of_bound(from, *n, VESK_POSITION_INFO()));
        if (to >= *n) return fail(VeskError::out_of_bound(to, *n, VESK_POSITION_INFO()));
        return fail(VeskError::misuse_detached_container("with_state"));
    }
    WriteHold hold(txn, *attached_);
    auto l = state_as<MovableListState>(hold.state(), attached_->idx);
    if (!l.has_value()) return fail(l.error());
    const std::uint64_t n = (*l)->user_len();
    if (from >= n) return fail(VeskError::out_of_bound(from, n, VESK_POSITION_INFO()));
    if (to >= n) return fail(VeskError::out_of_bound(to, n, VESK_POSITION_INFO()));
    // Comes after the bound checks, so equal positions outside the list still fail; inside it,
    // nothing is recorded.
    if (from == to) return {};
    // Both ends are looked up in the state as it stands before the move, so the two op positions
    // belong to the same layout.
    ShownItem source = shown_at(**l, from);
    ShownItem target = shown_at(**l, to);
    ListOp::Move op;
    op.from = static_cast<std::uint32_t>(source.op_index);
    // The move names the element itself besides its position, so it keeps its identity and is not
    // a delete followed by an insert.
    op.elem_id = source.elem;
    op.to = static_cast<std::uint32_t>(target.op_index);
    // Copied out, as the element belongs to the state that recording the op is about to change.
    VeskValue value = source.element->value;
    return hold.record(OpContent(op), OpHint(OpHint::ListMove{std::move(value), static_cast<std::uint32_t>(from),
                                                              static_cast<std::uint32_t>(to)}));
}

Result<void> MovableListHandler::set(std::uint64_t pos, VeskValue value) {
    if (!attached_) {
        auto d = detached_->lock();
        auto& items = d->content.items;
        // Unlike an insert, a set needs an existing element, so a position equal to the length is
        // refused.
        if (pos >= items.size()) return fail(VeskError::out_of_bound(pos, items.size(), VESK_POSITION_INFO()));
        if (value.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
        items[pos] = HandlerOrValue(std::move(value));
        return {};
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return set_with_txn(txn, pos, std::move(value)); });
}

Result<void> MovableListHandler::set_with_txn(Transaction& txn, std::uint64_t pos, VeskValue value) {
    if (!attached_) {
        auto n = len();
        if (!n.has_value()) return fail(n.error());
        if (pos >= *n) return fail(VeskError::out_of_bound(pos, *n, VESK_POSITION_INFO()));
        if (value.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
        return fail(VeskError::misuse_detached_container("with_state"));
    }
    WriteHold hold(txn, *attached_);
    auto l = state_as<MovableListState>(hold.state(), attached_->idx);
    if (!l.has_value()) return fail(l.error());
    const std::uint64_t n = (*l)->user_len();
    if (pos >= n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
    if (value.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
    // The element is looked up for its current value and its id. Its op position goes unused,
    // because a set names the element and not a place.
    ShownItem item = shown_at(**l, pos);
    // Rewriting the value an element holds records nothing, as maps do.
    if (vesk_value_eq(item.element->value, value)) return {};
    const IdLp elem = item.elem;
    // Built before the op because the next line moves value away; the other way round the hint
    // would copy a moved-from value.
    OpHint hint(OpHint::ListSet{value, pos});
    return hold.record(OpContent(ListOp::Set{elem, std::move(value)}), std::move(hint));
}

// The copying is done by the attach_list template, given this handler type and the container type
// to expect. As with a map, the result is a handler to the new container under parent.
Result<MovableListHandler> MovableListHandler::attach(Transaction& txn, const AttachedHandler& parent,
                                                      const ContainerID& new_id) const {
    return handler_detail::attach_list<MovableListHandler>(txn, *this, parent, new_id, ContainerType::MovableList);
}

}  // namespace vesk
