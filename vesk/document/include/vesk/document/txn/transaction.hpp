#pragma once
// The local edits of one document between two commits. Every write of a handler is
// one op recorded with an OpHint (what the edit did, in event terms): the op changes
// the state and the history's pending node at once; the transaction keeps the ops for
// the change its commit builds and the hints for that change's events.
//
// With auto-commit on, a document that can be edited always has one transaction open
// in its slot (the transaction lock, the first of the document's ordered locks).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/containers/event_diff.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/refs/doc_handle.hpp"
#include "vesk/document/sync/vesk_mutex.hpp"
#include "vesk/document/txn/hint_table.hpp"
#include "vesk/history/change/change.hpp"
#include "vesk/history/change/list_op.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class ContainerWrapper;

class DocInner;
class DocumentState;
class OpLog;
struct DocEvent;

// The lengths of an inserted text, counted once by the caller's checks.
struct TextCounts {
    std::uint64_t scalars = 0;
    std::uint64_t utf16 = 0;
};
using OpLogCell = std::unique_ptr<OpLog>;

// A style in force where text is inserted: its value and the write that set it.
struct StyleStamp {
    VeskValue value;
    PeerID peer = 0;
    Lamport lamport = 0;
    friend bool operator==(const StyleStamp& a, const StyleStamp& b) {
        return a.peer == b.peer && a.lamport == b.lamport && a.value == b.value;
    }
};
using HintStyles = std::map<InternalString, StyleStamp>;

// One local edit in event terms. Text positions are Unicode scalar positions.
class OpHint {
public:
    struct TextMark {
        VeskValue value;
        InternalString key;
        std::uint32_t start = 0;
        std::uint32_t end = 0;
    };
    struct TextInsert {
        HintStyles styles;
        std::uint32_t pos = 0;
        std::uint32_t event_len = 0;
        std::uint32_t unicode_len = 0;
    };
    struct TextDelete {
        DeleteSpan span;
        std::uint64_t unicode_len = 0;
    };
    struct ListInsert {
        std::uint64_t pos = 0;
        std::uint32_t len = 0;
    };
    struct ListSet {
        VeskValue value;
        std::uint64_t index = 0;
    };
    struct ListMove {
        VeskValue value;
        std::uint32_t from = 0;
        std::uint32_t to = 0;
    };
    struct ListDelete {
        DeleteSpan span;
    };
    struct MapSet {
        std::optional<VeskValue> value;  // none: the key is deleted
        InternalString key;
    };
    // Tree hints never merge: one op, one item, held inline.
    struct TreeChange {
        TreeDiffItem item;
    };
    struct TextMarkEnd {};
    struct CounterAdd {
        double delta = 0.0;
    };

    // Alternative order = hint code: TextMark 0, TextInsert 1, TextDelete 2,
    // ListInsert 3, ListSet 4, ListMove 5, ListDelete 6, MapSet 7, TreeChange 8,
    // TextMarkEnd 9, CounterAdd 10.
    using Variant = std::variant<TextMark, TextInsert, TextDelete, ListInsert, ListSet, ListMove, ListDelete, MapSet,
                                 TreeChange, TextMarkEnd, CounterAdd>;

    template <class T>
    OpHint(T v) : v_(std::move(v)) {}  // NOLINT

    std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(v_.index()); }
    const Variant& variant() const noexcept { return v_; }
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&v_);
    }

    // The op atoms the hint covers.
    std::uint64_t event_len() const noexcept;
    // Whether `next`, recorded right after `last` in one container, folds into it.
    static bool can_merge(const OpHint& last, const OpHint& next) noexcept;
    // Folds `next` into `last`; a pair can_merge refuses is a fatal stop.
    static void merge(OpHint& last, const OpHint& next);
    // Folds a text insert into this hint when can_merge would: true and folded, or false
    // and unchanged.
    // Inline: typing folds each character here.
    [[gnu::always_inline]] bool extend_text_insert(const TextInsert& next) noexcept {
        auto* a = std::get_if<TextInsert>(&v_);
        if (a == nullptr || !text_insert_continues(*a, next)) return false;
        a->event_len += next.event_len;
        a->unicode_len += next.unicode_len;
        return true;
    }
    // The same for a text delete.
    bool extend_text_delete(const TextDelete& next) noexcept;

private:
    static bool text_insert_continues(const TextInsert& a, const TextInsert& b) noexcept {
        return std::uint64_t{a.pos} + a.event_len == b.pos && a.styles == b.styles;
    }

    Variant v_;
};

using HintList = HintListOf<OpHint>;
using HintTable = HintTableOf<OpHint>;

// Whether deletion span `next` continues `last` (forward deletes at one place,
// backspaces, and runs of either).
bool delete_span_continues(const DeleteSpan& last, const DeleteSpan& next) noexcept;

// What a caller gives a commit, and what an empty commit hands on to the next
// transaction.
struct CommitSettings {
    std::optional<InternalString> origin;
    std::optional<std::int64_t> timestamp;
    CommitMessage commit_message;  // empty: none
    bool immediate_renew = false;
};

// Run once after the change entered the history: delivers the events and the update
// of the committed span.
using AfterCommit = std::function<void(VeskMutex<DocumentState>& state, VeskMutex<OpLogCell>& oplog, IdSpan span)>;

// The after-commit step every transaction opens with: the recorded events go to the
// observer, the committed span's update to local-update subscribers. It holds one
// pointer (stored without an allocation): it runs only by a commit into the live
// document, as a transaction outliving its document commits nothing.
struct DeliverCommitted {
    DocInner* doc = nullptr;
    void operator()(VeskMutex<DocumentState>& state, VeskMutex<OpLogCell>& oplog, IdSpan span) const;
};
// Its second half, with the events taken already and no document lock held.
void send_committed(DocInner& doc, std::vector<DocEvent> events, VeskMutex<OpLogCell>& oplog, IdSpan span);

class Transaction {
public:
    Transaction() = default;
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // An unfinished transaction commits (its carried settings are dropped); one whose
    // document is gone does nothing. Never throws: a broken invariant is logged and
    // poisons the document's locks.
    ~Transaction();

    // Replaces origin, timestamp and message; a missing origin becomes the empty one.
    void set_commit_options(const CommitSettings& options);

    bool is_empty() const noexcept { return pending_ops.empty(); }
    // The hints recorded for a container (tests, diagnostics); none when it has none.
    const HintList* hints_of(ContainerIdx idx) const;

    // Takes the emptied op and hint buffers of a committed transaction, so that the
    // next transaction records its edits without allocating once they are large
    // enough.
    void reuse_buffers(Transaction& committed) noexcept;
    // Empties the hint lists after a commit. Lists of the few containers just written
    // stay (empty, with their capacity) for the next transaction; a transaction that
    // wrote to many containers leaves none.
    void clear_hints() noexcept;
    // Back to what a newly opened transaction holds, before its version fields are
    // filled: no ops, empty hint lists (their buffers kept), no commit options. Left
    // finished until it is opened.
    void reset_for_renewal() noexcept;

    DocWeak doc;
    DocInner* doc_inner = nullptr;  // identity only; alive while `doc` upgrades
    PeerID peer = 0;
    std::shared_ptr<DocArena> arena;
    Frontiers base_frontiers;
    std::int64_t base_timestamp = 0;
    Counter first_counter = 0;
    Counter next_counter = 0;
    Lamport first_lamport = 0;
    Lamport next_lamport = 0;
    OpList pending_ops;
    HintTable hints;
    InternalString origin;
    CommitMessage commit_message;
    std::optional<std::int64_t> timestamp;
    std::optional<AfterCommit> after_commit;
    bool first_change_of_peer = false;
    bool finished = false;

private:
    friend Result<void> txn_apply_local_op_locked(Transaction&, ContainerIdx, RawOpContent&&, OpHint&&, DocInner&,
                                                  OpLog&, DocumentState&);
    friend Result<void> txn_apply_local_text_insert_locked(Transaction&, ContainerIdx, std::string_view,
                                                           const TextCounts&, std::uint32_t, OpHint::TextInsert&&,
                                                           DocInner&, OpLog&, DocumentState&, ContainerWrapper*);
    friend Result<void> txn_apply_local_text_delete_locked(Transaction&, ContainerIdx, const DeleteSpanWithId&,
                                                           OpHint::TextDelete&&, DocInner&, OpLog&, DocumentState&,
                                                           ContainerWrapper*);
    // The steps every local op shares: before the state applies it, the container must
    // be alive; after, the op is recorded (history graph, counters, hint, pending op).
    // Inline for the root written last (typing), where nothing is looked up.
    Result<void> check_live(ContainerIdx container, DocInner& doc, OpLog& oplog, DocumentState& state) {
        if (live_root_.has_value() && *live_root_ == container) return {};
        return check_live_looked_up(container, doc, oplog, state);
    }
    Result<void> check_live_looked_up(ContainerIdx container, DocInner& doc, OpLog& oplog, DocumentState& state);
    // Takes the op and the hint by reference: typing mostly folds both into the last
    // ones, so neither is moved more than once.
    void record_applied(ContainerIdx container, Counter counter, std::uint64_t n, OpContent&& prepared, OpHint&& hint,
                        OpLog& oplog, DocumentState& state);
    // The same for a text insert stored at `stored`: typing on folds into the last op and
    // hint without either being built.
    void record_text_insert(ContainerIdx container, Counter counter, std::uint64_t n, BytesSlice&& slice,
                            std::uint32_t unicode_start, std::uint32_t pos, OpHint::TextInsert&& hint, OpLog& oplog,
                            DocumentState& state);
    // The same for a text delete: a backspace run folds into the last op and hint.
    void record_text_delete(ContainerIdx container, Counter counter, std::uint64_t n, const DeleteSpanWithId& del,
                            OpHint::TextDelete&& hint, OpLog& oplog, DocumentState& state);
    // What every recorded op moves (history graph, counters, frontiers); the container's
    // hint list for its hint.
    HintList& note_recorded(ContainerIdx container, Counter counter, std::uint64_t n, OpLog& oplog,
                            DocumentState& state);
    // Caches of the op path: the root container last checked (roots are never
    // deleted), and the place of the hint list last written (places stay until the
    // table is cleared).
    static constexpr std::uint32_t kNoHints = 0xFFFFFFFFu;
    std::optional<ContainerIdx> live_root_;
    ContainerIdx last_hints_container_ = ContainerIdx::from_raw(0);
    std::uint32_t last_hints_ = kNoHints;
};

using TxnSlot = std::optional<Transaction>;
using TxnGuard = VeskMutexGuard<TxnSlot>;

// Opens a transaction without placing it in the slot. A detached document without
// detached editing refuses with TransactionError.
Result<Transaction> start_transaction(DocInner& doc);

// Builds the transaction record under the history and state locks; see the failure
// cases in the source. Used by start_transaction.
Result<Transaction> open_transaction(DocInner& doc);
// The version fields of a transaction opening on the state's version (peer, base
// version and timestamp, counters, Lamport), with the check a detached document makes,
// under the held history and state locks. Shared by open_transaction and a commit that
// renews its transaction in place.
Result<void> open_at_current_version(Transaction& t, DocInner& doc, OpLog& oplog, DocumentState& state);

namespace txn {
// Turns auto-commit on and opens a transaction when the document can be edited.
void auto_commit_start(DocInner& doc);
}  // namespace txn

// Reopens the transaction after a commit that handed the transaction lock back.
void renew_transaction(DocInner& doc, std::optional<CommitSettings> carried);

// Records one op of a handler of `handler_doc` into the open transaction.
Result<void> txn_apply_local_op(Transaction& txn, ContainerIdx container, RawOpContent content, OpHint hint,
                                DocInner& handler_doc);
// The same for a handler that already holds its document's history and state locks
// (taken in that order) for the checks before the op: the op needs no second hold.
// The transaction must be of that document (callers check before locking).
Result<void> txn_apply_local_op_locked(Transaction& txn, ContainerIdx container, RawOpContent&& content, OpHint&& hint,
                                       DocInner& doc, OpLog& oplog, DocumentState& state);
// A text insert of `text` at entity position `pos` under the held locks: records what
// txn_apply_local_op_locked records for RawTextInsert{text, pos}, storing the text
// straight from the caller's bytes (valid UTF-8, checked by the caller). `found` is
// the container's wrapper the caller's checks read under the same hold, or null.
// `counts` are the text's scalars and UTF-16 units, as the caller's checks counted them.
Result<void> txn_apply_local_text_insert_locked(Transaction& txn, ContainerIdx container, std::string_view text,
                                                const TextCounts& counts, std::uint32_t pos, OpHint::TextInsert&& hint,
                                                DocInner& doc, OpLog& oplog, DocumentState& state,
                                                ContainerWrapper* found);
// A text delete of the entity range `del` under the held locks: records and applies
// what txn_apply_local_op_locked does for the delete op of `del`; `found` as above.
Result<void> txn_apply_local_text_delete_locked(Transaction& txn, ContainerIdx container, const DeleteSpanWithId& del,
                                                OpHint::TextDelete&& hint, DocInner& doc, OpLog& oplog,
                                                DocumentState& state, ContainerWrapper* found);

}  // namespace vesk
