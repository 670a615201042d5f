/*
 * Implements the list handler for both of its forms. A detached list edits a vector of values and
 * handlers under its own lock. An attached one checks bounds against the document state and
 * records ops in a transaction; its plain methods open that transaction and pass on to the
 * `_with_txn` ones, which refuse a detached list. Child containers are inserted as a fresh id
 * first and filled by attach afterwards.
 */
#include "vesk/document/handler/list.hpp"

#include <utility>
#include <vector>

#include "vesk/containers/list/list_state.hpp"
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

ListHandler ListHandler::new_detached_state() { return ListHandler(std::make_shared<Detached>()); }

ContainerID ListHandler::id() const {
    if (attached_) return attached_->id;
    return handler_detail::detached_id(ContainerType::List);
}

// Tells where a detached list was inserted. It is empty for a list that was never inserted, and
// also for a handler that is attached itself.
std::optional<AttachedHandler> ListHandler::attached_copy() const {
    if (!detached_) return std::nullopt;
    auto d = detached_->lock();
    return d->attached;
}

Handler ListHandler::to_handler() const { return Handler(*this); }

Result<std::uint64_t> ListHandler::len() const {
    if (!attached_) {
        auto d = detached_->lock();
        return std::uint64_t{d->content.items.size()};
    }
    auto state = attached_->inner().state->lock();
    auto l = state_as<ListState>(*state, attached_->idx);
    if (!l.has_value()) return fail(l.error());
    return (*l)->len();
}

Result<std::optional<HandlerOrValue>> ListHandler::get(std::uint64_t index) const {
    if (!attached_) {
        auto d = detached_->lock();
        // Reading past the end gives an empty result, whereas insert and delete treat a bad
        // position as an error.
        if (index >= d->content.items.size()) return std::optional<HandlerOrValue>();
        return std::optional<HandlerOrValue>(d->content.items[index]);
    }
    VeskValue value;
    {
        auto state = attached_->inner().state->lock();
        auto l = state_as<ListState>(*state, attached_->idx);
        if (!l.has_value()) return fail(l.error());
        std::optional<ListElement> e = (*l)->element_at(index);
        if (!e.has_value()) return std::optional<HandlerOrValue>();
        // The value is taken out so that the state lock can end with this block, before a child
        // handler is opened from it.
        value = std::move(e->value);
    }
    return handler_detail::value_or_child(std::move(value), *attached_);
}

Result<VeskValue> ListHandler::get_value() const {
    if (!attached_) {
        auto d = detached_->lock();
        VeskValueList out;
        out.reserve(d->content.items.size());
        // Nested containers appear as their ids, so the result is one level deep.
        for (const auto& e : d->content.items) out.push_back(handler_or_value_to_value(e));
        return VeskValue::list(std::move(out));
    }
    return handler_detail::attached_value(*attached_);
}

Result<void> ListHandler::insert(std::uint64_t pos, VeskValue value) {
    if (!attached_) {
        auto d = detached_->lock();
        auto& items = d->content.items;
        // A position equal to the size is allowed and appends: with 3 items, 3 is valid and 4
        // fails.
        if (pos > items.size()) return fail(VeskError::out_of_bound(pos, items.size(), VESK_POSITION_INFO()));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), HandlerOrValue(std::move(value)));
        return {};
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return insert_with_txn(txn, pos, std::move(value)); });
}

Result<void> ListHandler::insert_with_txn(Transaction& txn, std::uint64_t pos, VeskValue value) {
    auto n = len();
    if (!n.has_value()) return fail(n.error());
    if (pos > *n) return fail(VeskError::out_of_bound(pos, *n, VESK_POSITION_INFO()));
    // The bound is checked first, so a detached list with a bad position reports the position and
    // not the misuse.
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    // A bare container value would name a child without creating or filling it; insert_container
    // does that work.
    if (value.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
    VeskValueList values;
    values.push_back(std::move(value));
    return record_op(txn, *attached_, RawListInsert{std::move(values), pos}, OpHint(OpHint::ListInsert{pos, 1}));
}

Result<Handler> ListHandler::insert_container(std::uint64_t pos, Handler child) {
    if (!attached_) {
        // This has to run before the lock below, since the walk locks the states it visits.
        // Without it a list could come to hold itself, directly or through a child.
        if (handler_detail::detached_reaches(child, detached_.get())) {
            return fail(VeskError::arg_err(handler_detail::kSelfContainingText));
        }
        auto d = detached_->lock();
        auto& items = d->content.items;
        if (pos > items.size()) return fail(VeskError::out_of_bound(pos, items.size(), VESK_POSITION_INFO()));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), HandlerOrValue(child));
        // A detached parent gives back the very child it was given, whereas an attached parent
        // gives back a new handler bound to the copy in the document.
        return child;
    }
    return with_txn(attached_->inner(),
                    [&](Transaction& txn) { return insert_container_with_txn(txn, pos, std::move(child)); });
}

Result<Handler> ListHandler::insert_container_with_txn(Transaction& txn, std::uint64_t pos, Handler child) {
    if (!attached_) {
        auto n = len();
        if (!n.has_value()) return fail(n.error());
        if (pos > *n) return fail(VeskError::out_of_bound(pos, *n, VESK_POSITION_INFO()));
        return fail(VeskError::misuse_detached_container("inner_state"));
    }
    // Fixed before the op is recorded, because the op carries this id as the inserted value and
    // the child's contents are then written under it.
    ContainerID new_id = handler_detail::child_container_id(txn, child.container_type());
    {
        // One hold of the state for the bound check and the op; the child's copy takes
        // the locks itself.
        WriteHold hold(txn, *attached_);
        auto l = state_as<ListState>(hold.state(), attached_->idx);
        if (!l.has_value()) return fail(l.error());
        const std::uint64_t n = (*l)->len();
        if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
        auto copyable = handler_detail::check_copy_source(child);
        if (!copyable.has_value()) return fail(copyable.error());
        VeskValueList values;
        values.emplace_back(new_id);
        auto r = hold.record(RawListInsert{std::move(values), pos}, OpHint(OpHint::ListInsert{pos, 1}));
        if (!r.has_value()) return fail(r.error());
    }
    // Runs after the insert op, so the child is already in its parent when its own ops are
    // recorded.
    return child.attach(txn, *attached_, new_id);
}

Result<void> ListHandler::delete_(std::uint64_t pos, std::uint64_t len) {
    if (!attached_) {
        auto d = detached_->lock();
        auto& items = d->content.items;
        std::uint64_t end = 0;
        // Guards the sum against wrapping: `pos` 2^64 - 1 with `len` 2 would wrap to 1 and could
        // pass the bound check. Such a range is reported with UINT64_MAX as its end.
        if (!checked_end(pos, len, end)) {
            return fail(VeskError::out_of_bound(UINT64_MAX, items.size(), VESK_POSITION_INFO()));
        }
        if (end > items.size()) return fail(VeskError::out_of_bound(end, items.size(), VESK_POSITION_INFO()));
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos), items.begin() + static_cast<std::ptrdiff_t>(end));
        return {};
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return delete_with_txn(txn, pos, len); });
}

Result<void> ListHandler::delete_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len) {
    // An empty range records no op, and its position is not checked.
    if (len == 0) return {};
    if (!attached_) {
        auto n = this->len();
        if (!n.has_value()) return fail(n.error());
        return fail(handler_detail::detached_delete_error(pos, len, *n, "inner_state"));
    }
    // One hold of the state for the bound check, the ids of the whole range and every op.
    WriteHold hold(txn, *attached_);
    // Each op names the element it removes, so all ids are read before the first delete shifts the
    // positions.
    std::vector<ID> ids;
    {
        auto l = state_as<ListState>(hold.state(), attached_->idx);
        if (!l.has_value()) return fail(l.error());
        const std::uint64_t n = (*l)->len();
        std::uint64_t end = 0;
        if (!checked_end(pos, len, end)) return fail(VeskError::out_of_bound(UINT64_MAX, n, VESK_POSITION_INFO()));
        if (end > n) return fail(VeskError::out_of_bound(end, n, VESK_POSITION_INFO()));
        // Reserved only after the bound check, so `len` is at most the list's length here.
        ids.reserve(len);
        (*l)->ids_in(pos, end, ids);
    }
    // The span keeps one position and length 1 for the whole run. Deleting 2 items at 1 from a, b,
    // c, d takes the ids of b and c; once b is gone, c sits at 1 as well.
    const DeleteSpan span{static_cast<std::int64_t>(pos), 1};
    // Each delete moves the rest down by one, so every op deletes at `pos`.
    for (const ID& id : ids) {
        auto r = hold.record(OpContent(DeleteSpanWithId{id, span}), OpHint(OpHint::ListDelete{span}));
        if (!r.has_value()) return r;
    }
    return {};
}

// Goes through a template that takes the handler class and the expected container type, so the
// copying rules are kept in one place.
Result<ListHandler> ListHandler::attach(Transaction& txn, const AttachedHandler& parent,
                                        const ContainerID& new_id) const {
    return handler_detail::attach_list<ListHandler>(txn, *this, parent, new_id, ContainerType::List);
}

}  // namespace vesk
