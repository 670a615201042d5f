#pragma once
// Commit: the open transaction becomes one change of the history; its hints become
// the change's events; the next transaction opens (or the transaction lock is handed
// to the caller); then, with no document lock held, events go to the observer and the
// change's update blob to local-update subscribers.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vesk/document/txn/transaction.hpp"
#include "vesk/history/change/summary.hpp"
#include "vesk/primitives/byte_span.hpp"

namespace vesk {

// What pre-commit subscribers may change about the change about to be committed.
struct CommitEdits {
    std::optional<std::int64_t> timestamp;
    CommitMessage commit_message;  // empty: unchanged
};

struct CommitEditsCell {
    std::mutex mu;
    CommitEdits edits;

    void set_message(std::string text) {
        std::lock_guard lk(mu);
        edits.commit_message = CommitMessage::make(std::move(text));
    }
    void set_timestamp(std::int64_t t) {
        std::lock_guard lk(mu);
        edits.timestamp = t;
    }
};

// Told to pre-commit subscribers just before a non-empty change enters the history.
// They run while the transaction lock is held: writing to the document from one is a
// lock-order stop.
struct PreCommitNotice {
    ChangeSummary change;
    std::string origin;
    std::shared_ptr<CommitEditsCell> edits;
};

struct CommitResult {
    std::optional<CommitSettings> carried;
    std::unique_ptr<TxnGuard> lock;  // present: the caller holds the transaction lock
};

// Commit-and-renew (`immediate_renew` on, `keep_carried` off: no lock returned) or
// commit-then-stop (`immediate_renew` off, `keep_carried` on: the transaction lock is
// returned held, with no transaction open). Never returns an error: a failing commit
// is a fatal stop.
CommitResult commit_internal(DocInner& doc, CommitSettings settings, bool keep_carried);

// The transaction's own commit. `doc` is the document when the caller has it; without
// it the transaction's weak reference is used (nothing happens once the document is
// gone). Returns the carried settings of an empty commit.
Result<std::optional<CommitSettings>> commit_transaction(Transaction& txn, DocInner* doc = nullptr);

// The update blob of the committed span (a fast-updates export of those changes).
ByteVec encode_local_update(OpLog& oplog, const IdSpan& span);
// How many local-update blobs were built so far (tests: none without subscribers).
std::uint64_t local_update_encode_count() noexcept;

}  // namespace vesk
