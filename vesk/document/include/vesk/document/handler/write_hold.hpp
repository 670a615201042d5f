#pragma once
// The locks one handler write holds from its checks to its ops. With the document's
// own transaction the history lock is taken first, then the state, and both stay held
// until the last op is recorded: the checks, the positions and every op of the call
// share one hold of the state. With another document's transaction only the state is
// taken, and it is released before recording (the transaction refuses such an op
// after locking that document itself).
#include <optional>
#include <utility>

#include "vesk/document/handler/attached_handler.hpp"

namespace vesk::handler_detail {

class WriteHold {
public:
    WriteHold(Transaction& txn, const AttachedHandler& h) : txn_(&txn), h_(&h), own_txn_(txn.doc_inner == &h.inner()) {
        DocInner& doc = h.inner();
        if (own_txn_) oplog_.emplace(doc.oplog->lock());
        state_.emplace(doc.state->lock());
    }

    DocumentState& state() { return **state_; }

    // Records one op; with another document's transaction the state is released first.
    Result<void> record(RawOpContent content, OpHint hint) {
        if (own_txn_ && state_.has_value()) {
            return txn_apply_local_op_locked(*txn_, h_->idx, std::move(content), std::move(hint), h_->inner(),
                                             ***oplog_, **state_);
        }
        state_.reset();
        return record_op(*txn_, *h_, std::move(content), std::move(hint));
    }

    // Lets both locks go (before calling anything that takes them again).
    void release() {
        state_.reset();
        oplog_.reset();
    }

private:
    Transaction* txn_;
    const AttachedHandler* h_;
    bool own_txn_;
    std::optional<VeskMutexGuard<OpLogCell>> oplog_;
    std::optional<VeskMutexGuard<DocumentState>> state_;
};

}  // namespace vesk::handler_detail
