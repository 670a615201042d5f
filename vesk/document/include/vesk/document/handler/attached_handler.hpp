#pragma once
// What every handler kind shares: the attached form (a container of a live document),
// the detached form's shared state, the write loop that finds or opens the document's
// pending transaction, and the one path by which a handler records an op.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vesk/document/doc.hpp"
#include "vesk/document/refs/doc_handle.hpp"
#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/document/txn/transaction.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

class ContainerState;
class Handler;

// A container of a live document. Each copy keeps the document alive.
struct AttachedHandler {
    ContainerID id;
    DocHandle doc;
    ContainerIdx idx;

    DocInner& inner() const noexcept { return *doc.as<DocInner>(); }
    // The attached form of `id` in `doc`, registering the id in its arena when new.
    static Result<AttachedHandler> make(const ContainerID& id, const DocHandle& doc);
};

// The content of a free-standing container and, once it was inserted into a document,
// the handler of the container it was written to. Copies of a detached handler share it.
template <class Content>
struct DetachedState {
    struct Inner {
        Content content;
        std::optional<AttachedHandler> attached;
    };
    PlainMutex<Inner> cell;

    auto lock() { return cell.lock(); }
};

// The text every insert of a raw container value refuses with.
inline constexpr const char* kInsertContainerValueText =
    "Cannot insert a VeskValue::Container directly. To create child container, use insert_container";

namespace handler_detail {

// Runs `write(txn)` with the document's pending transaction, opening one through
// auto-commit when none is open; a document that cannot be edited refuses.
template <class F>
auto with_txn(DocInner& doc, F&& write) -> decltype(write(std::declval<Transaction&>())) {
    for (;;) {
        {
            auto slot = doc.txn->lock();
            if (slot->has_value()) return write(**slot);
            if (!doc.can_edit()) return fail(VeskError::of(VeskError::Kind::AutoCommitNotStarted));
        }
        // Opens the pending transaction when the document can be edited; the next
        // turn uses it or reports that the document cannot be edited.
        txn::auto_commit_start(doc);
    }
}

// As with_txn, with the history and state locks taken together with the transaction
// slot in one chained hold: `write(txn, oplog, state)` checks and records under it.
template <class F>
auto with_txn_held(DocInner& doc, F&& write)
    -> decltype(write(std::declval<Transaction&>(), std::declval<OpLog&>(), std::declval<DocumentState&>())) {
    for (;;) {
        {
            auto held = lock_chain(ve_core::SourceLocation::current(), *doc.txn, *doc.oplog, *doc.state);
            TxnSlot& slot = held.template get<0>();
            if (slot.has_value()) return write(*slot, *held.template get<1>(), held.template get<2>());
            if (!doc.can_edit()) return fail(VeskError::of(VeskError::Kind::AutoCommitNotStarted));
        }
        txn::auto_commit_start(doc);
    }
}

// Records one op of the handler's container into `txn`.
inline Result<void> record_op(Transaction& txn, const AttachedHandler& h, RawOpContent content, OpHint hint) {
    return txn_apply_local_op(txn, h.idx, std::move(content), std::move(hint), h.inner());
}

// The container's state under the held state lock, loaded or created; a state of
// another kind than `S` is an internal invariant. Handlers only read through it (their
// changes go through the transaction), so a loaded record stays stored as it was.
// `wrapper` gets the wrapper the state lives in (null for a tree), so that an edit
// checked on the state writes it without a second lookup; a built state in memory
// (every edit after the first) is found without a call.
template <class S>
Result<S*> state_as(DocumentState& state, ContainerIdx idx, ContainerWrapper*& wrapper) {
    ContainerState* built = state.store().built_state(idx, wrapper);
    if (built == nullptr) {
        auto st = state.store().get_or_create_for_read(idx, wrapper);
        if (!st.has_value()) return fail(st.error());
        built = *st;
    }
    S* s = built->template as<S>();
    if (s == nullptr) fatal("called `Option::unwrap()` on a `None` value: container state of another kind");
    return s;
}
template <class S>
Result<S*> state_as(DocumentState& state, ContainerIdx idx) {
    ContainerWrapper* wrapper = nullptr;
    return state_as<S>(state, idx, wrapper);
}

// The id a child container created by the next op of `txn` gets.
inline ContainerID child_container_id(const Transaction& txn, ContainerType type) {
    return ContainerID::normal(txn.peer, txn.next_counter, type);
}

// The generic attached read: the container's value, or its kind's empty value when it
// has no state (Null for a container of an unknown kind).
Result<VeskValue> attached_value(const AttachedHandler& h);

// The id a detached handler shows: peer 2^64 − 1, counter 0, its kind.
ContainerID detached_id(ContainerType type);

// Whether the detached state `target` is `child`'s own or lies inside it: storing
// such a child would make a detached container hold itself.
bool detached_reaches(const Handler& child, const void* target);
inline constexpr const char* kSelfContainingText = "a detached container cannot hold itself";

// "Position: file:line" of the calling check.
std::string position_info(const char* file, int line);

}  // namespace handler_detail

#define VESK_POSITION_INFO() ::vesk::handler_detail::position_info(__FILE__, __LINE__)

}  // namespace vesk
