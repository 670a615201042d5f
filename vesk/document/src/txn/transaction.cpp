/*
 * Opens a document's local transactions, records local edits in them and commits them when they
 * are dropped. Opening locks the op log, then the state, and fixes the peer, base version and
 * first counter and lamport. Each edit is checked, applied to the state and only then recorded:
 * note_recorded advances the counters and the log, and the record functions join the op and its
 * hint to the previous ones where they continue them. After a commit, DeliverCommitted emits
 * events and sends the update bytes. auto_commit_start and renew_transaction keep an open
 * transaction in the document's slot.
 */
#include "vesk/document/txn/transaction.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/txn/commit.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

constexpr const char* kReadonlyDetached =
    "VeskDoc is in readonly detached mode. To make it writable in detached mode, call `set_detached_editing(true)`.";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool is_single(std::int64_t len) { return len == 1 || len == -1; }

}  // namespace

// --- hints ---

std::uint64_t OpHint::event_len() const noexcept {
    // Counted in op atoms, since diffs_of fills each hint with ops up to this length. A text
    // delete uses unicode_len, which is kept apart from its span's length; kinds without a case of
    // their own are one atom.
    return std::visit(Overloaded{
                          [](const TextInsert& h) -> std::uint64_t { return h.unicode_len; },
                          [](const TextDelete& h) -> std::uint64_t { return h.unicode_len; },
                          [](const ListInsert& h) -> std::uint64_t { return h.len; },
                          [](const ListDelete& h) -> std::uint64_t { return h.span.atom_len(); },
                          [](const auto&) -> std::uint64_t { return 1; },
                      },
                      v_);
}

// Tells whether b carries on the run of a, so that the two can be one span. A positive length
// deletes forward, and the next delete lands on the same position; a negative one deletes backward
// from pos, so the next lands just below the run.
bool delete_span_continues(const DeleteSpan& a, const DeleteSpan& b) noexcept {
    // Sums in 64 bits of positions that fit in 63: no overflow.
    if (is_single(a.signed_len)) {
        // After a delete at 5, another at 5 goes on forward and one at 4 goes on backward.
        if (is_single(b.signed_len)) return b.pos == a.pos || a.pos == b.pos + 1;
        return b.signed_len < 1 ? a.pos == b.pos + 1 : a.pos == b.pos;
    }
    // A run of -3 from 5 removed 5, 4 and 3, so the next single delete must be at 5 - 3 = 2. A
    // forward run adds 0 and needs the same position.
    if (is_single(b.signed_len)) return a.pos + std::min<std::int64_t>(a.signed_len, 0) == b.pos;
    if (a.signed_len > 0) return a.pos == b.pos && b.signed_len > 0;
    return a.pos + a.signed_len == b.pos && b.signed_len < 0;
}

// Checks and joins in one step. On false the hint is unchanged and the caller has to add `next` as
// a hint of its own; that covers hints of another kind too.
bool OpHint::extend_text_delete(const TextDelete& next) noexcept {
    auto* a = std::get_if<TextDelete>(&v_);
    if (a == nullptr || !delete_span_continues(a->span, next.span)) return false;
    a->span.merge(next.span);
    a->unicode_len += next.unicode_len;
    return true;
}

// Equal kinds are settled first, so the std::get calls below cannot throw inside a noexcept
// function. Only inserts and deletes form runs; hints of the other kinds are not joined.
bool OpHint::can_merge(const OpHint& last, const OpHint& next) noexcept {
    if (last.v_.index() != next.v_.index()) return false;
    if (const auto* a = std::get_if<TextInsert>(&last.v_)) return text_insert_continues(*a, std::get<TextInsert>(next.v_));
    if (const auto* a = std::get_if<ListInsert>(&last.v_)) {
        const auto& b = std::get<ListInsert>(next.v_);
        return a->pos + a->len == b.pos;
    }
    if (const auto* a = std::get_if<TextDelete>(&last.v_)) {
        return delete_span_continues(a->span, std::get<TextDelete>(next.v_).span);
    }
    if (const auto* a = std::get_if<ListDelete>(&last.v_)) {
        return delete_span_continues(a->span, std::get<ListDelete>(next.v_).span);
    }
    return false;
}

// The joined lengths add up, so the hint's event_len still equals the atoms of the ops it stands
// for. The caller must have asked can_merge: a pair that fails it is fatal.
void OpHint::merge(OpHint& last, const OpHint& next) {
    if (!can_merge(last, next)) fatal("internal error: entered unreachable code: op hints that cannot merge");
    if (const auto* b = std::get_if<TextInsert>(&next.v_)) {
        last.extend_text_insert(*b);
    } else if (auto* a = std::get_if<ListInsert>(&last.v_)) {
        a->len += std::get<ListInsert>(next.v_).len;
    } else if (auto* a = std::get_if<TextDelete>(&last.v_)) {
        const auto& b = std::get<TextDelete>(next.v_);
        a->span.merge(b.span);
        a->unicode_len += b.unicode_len;
    } else if (auto* a = std::get_if<ListDelete>(&last.v_)) {
        a->span.merge(std::get<ListDelete>(next.v_).span);
    }
}

// --- the transaction record ---

Transaction::Transaction(Transaction&& o) noexcept
    : doc(std::move(o.doc)),
      doc_inner(o.doc_inner),
      peer(o.peer),
      arena(std::move(o.arena)),
      base_frontiers(std::move(o.base_frontiers)),
      base_timestamp(o.base_timestamp),
      first_counter(o.first_counter),
      next_counter(o.next_counter),
      first_lamport(o.first_lamport),
      next_lamport(o.next_lamport),
      pending_ops(std::move(o.pending_ops)),
      hints(std::move(o.hints)),
      origin(std::move(o.origin)),
      commit_message(std::move(o.commit_message)),
      timestamp(o.timestamp),
      after_commit(std::move(o.after_commit)),
      first_change_of_peer(o.first_change_of_peer),
      finished(o.finished) {
    // The cached hint position is not carried over by the list above, and the source must not use
    // its own on a table it no longer has.
    o.last_hints_ = kNoHints;
    o.after_commit.reset();
    o.pending_ops.clear();
    o.finished = true;  // the moved-from shell commits nothing
}

Transaction& Transaction::operator=(Transaction&& o) noexcept {
    // The destructor commits an unfinished target before it is replaced. On self-assignment that
    // would destroy the very transaction being moved from, hence the test.
    if (this != &o) {
        this->~Transaction();
        new (this) Transaction(std::move(o));
    }
    return *this;
}

// Dropping an unfinished transaction commits it. A std::exception must not leave a destructor, so
// it is logged and, if the document still exists, its lock group is poisoned with the message.
Transaction::~Transaction() {
    if (finished) return;
    try {
        auto committed = commit_transaction(*this);
        if (!committed.has_value()) {
            fatal(fmt::format("called `Result::unwrap()` on an `Err` value: {}", committed.error().display()));
        }
    } catch (const std::exception& e) {
        ve_core::log::logger("vesk::document").error("committing a released transaction failed: {}", e.what());
        if (auto d = doc.upgrade()) d->as<DocInner>()->lock_group()->poison(e.what());
    }
}

void Transaction::set_commit_options(const CommitSettings& options) {
    origin = options.origin.value_or(InternalString());
    timestamp = options.timestamp;
    commit_message = options.commit_message;
}

const HintList* Transaction::hints_of(ContainerIdx idx) const {
    const HintList* list = hints.find(idx);
    // clear_hints keeps emptied lists under their container, so an empty list counts as no hints.
    return list == nullptr || list->empty() ? nullptr : list;
}

namespace {
// Hint lists kept across commits: typing goes to one or two containers at a time.
constexpr std::size_t kKeptHintLists = 4;
// Buffers larger than this (a transaction of a bulk edit) are freed rather than kept
// for the life of the document.
constexpr std::size_t kKeptBufferLen = 4096;
}  // namespace

// Keeps the table for reuse after a commit that touched at most 4 containers; with 5 lists the
// whole table goes. A kept list holds on to its buffer up to a capacity of 4096. The cached
// position is dropped first, since the list it leads to may go.
void Transaction::clear_hints() noexcept {
    last_hints_ = kNoHints;
    if (hints.size() > kKeptHintLists) {
        hints.clear();
        return;
    }
    for (auto& [idx, list] : hints) {
        if (list.capacity() > kKeptBufferLen) {
            list.release();
        } else {
            list.clear();
        }
    }
}

void Transaction::reuse_buffers(Transaction& committed) noexcept {
    // Both op buffers must be empty, or the swap would mix recorded ops of two transactions.
    if (!pending_ops.empty() || !committed.pending_ops.empty()) return;
    const std::size_t capacity = committed.pending_ops.heap_capacity();
    if (capacity <= kKeptBufferLen && capacity > pending_ops.heap_capacity()) {
        std::swap(pending_ops, committed.pending_ops);
    }
    for (const auto& [idx, list] : hints) {
        if (!list.empty()) return;
    }
    committed.clear_hints();
    std::swap(hints, committed.hints);
    last_hints_ = kNoHints;
}

// --- opening ---

Result<void> open_at_current_version(Transaction& t, DocInner& doc, OpLog& oplog, DocumentState& state) {
    t.peer = state.peer()->load(std::memory_order_acquire);
    t.base_frontiers = state.frontiers;
    // The version vector counts the peer's ops: at 7, counters 0 to 6 are taken and the next op
    // gets 7.
    t.first_counter = t.next_counter = oplog.vv().get(t.peer);

    auto lamport = oplog.next_lamport(t.base_frontiers);
    if (!lamport.has_value()) return fail(lamport.error());
    t.first_lamport = t.next_lamport = *lamport;
    auto base_ts = oplog.max_timestamp_of(t.base_frontiers);
    if (!base_ts.has_value()) return fail(base_ts.error());
    t.base_timestamp = *base_ts;

    // A detached document may stand on an older version. A new op there would not depend on the
    // peer's newest ops, which would make one peer's ops concurrent with each other.
    if (t.first_counter != 0 && doc.config.detached_editing->load(std::memory_order_acquire)) {
        // The base version must hold the peer's latest op already.
        std::int64_t last = -1;
        bool missing = false;
        ID missing_id;
        std::optional<VeskError> unloaded;
        t.base_frontiers.for_each([&](ID id) {
            if (missing || unloaded.has_value()) return;
            DagNodeRef node = oplog.dag().get_node(id);
            if (!node) {
                missing = true;
                missing_id = id;
                return;
            }
            VESK_CHECK(id.counter >= node->cnt, "assertion failed: id.counter >= x.cnt");
            auto made_on = oplog.dag().node_vv(*node);
            if (!made_on.has_value()) {
                unloaded = made_on.error();
                return;
            }
            std::int64_t known = std::int64_t{made_on->get(t.peer)};
            // The head's own op may not be counted in the vector of its node, so it is added: head
            // counter 9 makes 10 ops known and last 9. That passes with a first counter of 10 and
            // fails with 12.
            if (id.peer == t.peer) known = std::max<std::int64_t>(known, std::int64_t{id.counter} + 1);
            last = std::max(last, known - 1);
        });
        if (missing) return fail(VeskError::frontiers_not_found(missing_id));
        if (unloaded.has_value()) return fail(std::move(*unloaded));
        if (last + 1 != t.first_counter) {
            return fail(VeskError::concurrent_ops_with_same_peer(t.peer, static_cast<Counter>(last), t.first_counter));
        }
    }
    return {};
}

Result<Transaction> open_transaction(DocInner& doc) {
    auto oplog_guard = doc.oplog->lock();
    auto state = doc.state->lock();
    OpLog& oplog = **oplog_guard;
    if (state->transaction_open) return fail(VeskError::of(VeskError::Kind::DuplicatedTransactionError));
    // Recorded diffs are applied already: the batch is only closed here.
    if (state->recording()) state->pre_txn(InternalString(), EventTrigger::Local);
    state->transaction_open = true;

    Transaction t;
    t.finished = true;  // not open until every check passed: a refused one commits nothing
    t.doc = doc.self();
    t.doc_inner = &doc;
    t.arena = doc.arena;
    auto opened = open_at_current_version(t, doc, oplog, *state);
    if (!opened.has_value()) {
        // Without this a refused opening would block every later transaction as a duplicate.
        state->transaction_open = false;
        return fail(opened.error());
    }
    t.finished = false;
    return t;
}

// Empties what belongs to one commit. Peer, base version and counters are left as they were, so
// the transaction stays finished until it is opened again and they are set anew.
void Transaction::reset_for_renewal() noexcept {
    pending_ops.clear();
    clear_hints();
    origin = InternalString();
    commit_message = CommitMessage();
    timestamp.reset();
    first_change_of_peer = false;
    live_root_.reset();
    finished = true;
}

// Events are taken under the state lock and sent after its release, so an observer can lock the
// state itself.
void DeliverCommitted::operator()(VeskMutex<DocumentState>& state, VeskMutex<OpLogCell>& oplog, IdSpan span) const {
    std::vector<DocEvent> events;
    {
        auto s = state.lock();
        if (s->recording()) events = s->take_events();
    }
    send_committed(*doc, std::move(events), oplog, span);
}

void send_committed(DocInner& d, std::vector<DocEvent> events, VeskMutex<OpLogCell>& oplog, IdSpan span) {
    for (DocEvent& e : events) d.observer->emit(std::move(e));
    if (span.counter.end <= span.counter.start) return;  // an empty commit sends no update
    if (!d.local_update_subs || d.local_update_subs->is_empty()) return;
    // The copied pointer keeps the registry alive while its subscribers run, even if the document
    // replaces its own.
    std::shared_ptr<LocalUpdateRegistry> registry = d.local_update_subs;
    ByteVec blob;
    {
        // Encoded under the op log's lock but delivered outside it, so a subscriber may read the
        // log.
        auto o = oplog.lock();
        blob = encode_local_update(**o, span);
    }
    registry->deliver(0, std::move(blob));
}

Result<Transaction> start_transaction(DocInner& doc) {
    if (doc.detached.load(std::memory_order_acquire) && !doc.config.detached_editing->load(std::memory_order_acquire)) {
        return fail(VeskError::transaction_error(kReadonlyDetached));
    }
    auto t = open_transaction(doc);
    if (!t.has_value()) return t;
    // Run only by a commit into the live document (a transaction outliving its document
    // commits nothing), so the document is reached through one pointer: the callback
    // is stored without an allocation.
    t->after_commit = DeliverCommitted{&doc};
    return t;
}

namespace txn {

// The flag is set even if the document cannot be edited yet, so that renew_transaction can open a
// transaction later. The slot stays locked while start_transaction takes the op log and state
// locks, which gives the order slot, op log, state.
void auto_commit_start(DocInner& doc) {
    doc.auto_commit.store(true, std::memory_order_release);
    auto slot = doc.txn->lock();
    if (slot->has_value()) return;
    if (!doc.can_edit()) return;
    auto t = start_transaction(doc);
    if (!t.has_value()) fatal("auto-commit should be able to create a transaction");
    slot->emplace(std::move(*t));
}

}  // namespace txn

// Does nothing without auto-commit, in a document that cannot be edited or when the slot is
// filled; carried settings are then not applied to any transaction.
void renew_transaction(DocInner& doc, std::optional<CommitSettings> carried) {
    if (!doc.auto_commit.load(std::memory_order_acquire) || !doc.can_edit()) return;
    auto slot = doc.txn->lock();
    if (slot->has_value()) return;
    auto t = start_transaction(doc);
    if (!t.has_value()) fatal("auto-commit should be able to renew a transaction");
    if (carried.has_value()) {
        t->origin = carried->origin.value_or(InternalString());
        t->timestamp = carried->timestamp;
        t->commit_message = carried->commit_message;
    }
    slot->emplace(std::move(*t));
}

// --- recording ---

namespace {

// A handler of another document than the transaction's: both peers are read, each
// under its own document's state lock.
Result<void> unmatched_context(const Transaction& txn, DocInner& handler_doc) {
    std::optional<DocHandle> own = txn.doc.upgrade();
    if (!own.has_value()) fatal("called `Option::unwrap()` on a `None` value: the transaction's document is gone");
    // The two state locks are held one after the other, never together, so two documents checked
    // against each other cannot deadlock here.
    PeerID expected = 0;
    {
        auto s = own->as<DocInner>()->state->lock();
        expected = s->peer()->load(std::memory_order_acquire);
    }
    PeerID found = 0;
    {
        auto s = handler_doc.state->lock();
        found = s->peer()->load(std::memory_order_acquire);
    }
    return fail(VeskError::unmatched_context(expected, found));
}

[[gnu::cold, gnu::noinline]] Result<void> counter_out_of_range() {
    return fail(VeskError::unknown("the peer's op counter would pass its range; renew the peer id"));
}

// The checks on an op's length, made before anything is locked or changed.
inline Result<void> check_op_len(const Transaction& txn, std::uint64_t n) {
    if (n == 0) fatal("assertion failed: len > 0");
    // Capping n at 2^40 keeps the signed cast and the 64-bit sum from overflowing. The bound is on
    // the counter after the op: next counter 100 and 5 atoms must leave 105 in range.
    if (std::int64_t{txn.next_counter} + static_cast<std::int64_t>(std::min<std::uint64_t>(n, 1ull << 40)) >
        std::numeric_limits<Counter>::max()) {
        return counter_out_of_range();
    }
    return {};
}

// Texts in a value (strings, map keys) are stored as text; bytes that are not UTF-8
// would leave a history block that no longer decodes and every later save failing.
bool text_is_utf8(const VeskValue& v) {
    // Goes into nested lists and maps, so one bad string at any depth fails the whole value; empty
    // lists and maps pass.
    switch (v.kind()) {
        case ValueKind::String: return ve_core::utf8::is_valid(*v.as_string()->data);
        case ValueKind::List:
            return std::all_of(v.as_list()->data->begin(), v.as_list()->data->end(),
                               [](const VeskValue& e) { return text_is_utf8(e); });
        case ValueKind::Map:
            return std::all_of(v.as_map()->data->begin(), v.as_map()->data->end(), [](const auto& e) {
                return ve_core::utf8::is_valid(e.first) && text_is_utf8(e.second);
            });
        default: return true;
    }
}

// Runs before the arena, state or log is changed, so a refused value leaves them as they were. A
// map set without a value has only its key checked.
Result<void> check_value_text(const RawOpContent& content) {
    bool ok = true;
    if (const auto* ins = std::get_if<RawListInsert>(&content.v)) {
        ok = std::all_of(ins->values.begin(), ins->values.end(), [](const VeskValue& v) { return text_is_utf8(v); });
    } else if (const auto* plain = std::get_if<OpContent>(&content.v)) {
        if (const MapKeySet* set = plain->as_map()) {
            ok = ve_core::utf8::is_valid(set->key.as_str()) && (!set->value || text_is_utf8(*set->value));
        } else if (const ListOp* list = plain->as_list()) {
            if (const auto* s = list->get_if<ListOp::Set>()) ok = text_is_utf8(s->value);
            if (const auto* m = list->get_if<ListOp::StyleStart>()) {
                ok = ve_core::utf8::is_valid(m->key.as_str()) && text_is_utf8(m->value);
            }
        }
    }
    if (!ok) return fail(VeskError::arg_err("a map key or a text in a value is not valid UTF-8"));
    return {};
}

// What the history stores of `content`; the state then reads the raw form too. The text
// state reads only the stored form, so inserted text is moved, not copied; inserted
// values are copied once, straight into the arena.
Result<OpContent> stored_form(DocArena& arena, RawOpContent& content) {
    if (std::holds_alternative<RawTextInsert>(content.v)) return arena.prepare_op_content(std::move(content));
    if (const auto* ins = std::get_if<RawListInsert>(&content.v)) {
        // The op keeps just the range of its values; commit_diffs reads them back from the arena
        // by it.
        auto range = arena.alloc_values(std::span<const VeskValue>(ins->values));
        if (!range.has_value()) return fail(range.error());
        return OpContent(ListOp::Insert{*range, ins->pos});
    }
    // Any other content is stored as it is: one copy, the state reads the raw form.
    if (const auto* plain = std::get_if<OpContent>(&content.v)) return *plain;
    return arena.prepare_op_content(content);
}

}  // namespace

// Entry for callers that hold no locks. The length is checked here before locking and again in the
// locked form, which can be entered directly. A handler of another document gives an error here,
// yet is fatal in the locked form.
Result<void> txn_apply_local_op(Transaction& txn, ContainerIdx container, RawOpContent content, OpHint hint,
                                DocInner& handler_doc) {
    if (txn.doc_inner != &handler_doc) return unmatched_context(txn, handler_doc);
    auto checked = check_op_len(txn, content.atom_len());
    if (!checked.has_value()) return checked;
    // The op log is locked before the state, as in open_transaction; the opposite order could
    // deadlock.
    auto oplog = handler_doc.oplog->lock();
    auto state = handler_doc.state->lock();
    return txn_apply_local_op_locked(txn, container, std::move(content), std::move(hint), handler_doc, **oplog, *state);
}

// Finds out whether the container can still be written when the cached root did not settle it. A
// root passes at once and is remembered; a child needs its chain of parents, which is resolved
// before is_dead is asked.
Result<void> Transaction::check_live_looked_up(ContainerIdx container, DocInner& doc, OpLog& oplog,
                                               DocumentState& state) {
    // A root container is never deleted: typing into one walks no parent chain, and
    // the root last written (check_live) needs no second look at the arena.
    if (state.known_reachable(container)) return {};
    std::optional<ContainerID> id = doc.arena->idx_to_id(container);
    if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
    if (!id->is_root()) {
        // A child never edited since a snapshot load may have no parent known yet.
        if (doc.arena->get_depth(container) == 0) {
            auto resolved = oplog.resolve_parents(container);
            if (!resolved.has_value()) return fail(resolved.error());
        }
        auto dead = state.is_dead(container);
        if (!dead.has_value()) return fail(dead.error());
        if (*dead) return fail(VeskError::container_deleted(std::move(*id)));
    } else {
        live_root_ = container;
        state.note_root(container);
    }
    return {};
}

// The part common to all recorded ops. It has to run before the op joins pending_ops, because an
// empty pending_ops marks the transaction's first op.
HintList& Transaction::note_recorded(ContainerIdx container, Counter counter, std::uint64_t n, OpLog& oplog,
                                     DocumentState& state) {
    // Only a transaction's first op can find the peer without ops.
    if (pending_ops.empty() && !first_change_of_peer && oplog.vv().get(peer) < 1) first_change_of_peer = true;
    // The first op depends on the base version, a later one on the atom just before it: an op at
    // counter 12 depends on 11.
    Frontiers deps = pending_ops.empty() ? base_frontiers : Frontiers(ID{peer, counter - 1});
    oplog.record_local_op(peer, counter, next_lamport, n, deps);
    // An op of 3 atoms at counter 12 makes 15 the next counter, raises the lamport by 3 and leaves
    // the state's frontier at 14, its last atom.
    next_counter = static_cast<Counter>(std::int64_t{counter} + static_cast<std::int64_t>(n));
    next_lamport = static_cast<Lamport>(std::uint64_t{next_lamport} + n);
    state.frontiers = Frontiers(ID{peer, next_counter - 1});

    // Edits run in one container: the list written last is reached without a lookup.
    if (last_hints_ == kNoHints || last_hints_container_ != container) {
        // The position holds only for this table, so clearing, moving or swapping hints resets
        // last_hints_.
        last_hints_ = hints.position(container);
        last_hints_container_ = container;
    }
    return hints.at_position(last_hints_);
}

// Hints and ops are joined by separate tests, so their borders can differ; diffs_of cuts ops to
// fit. The state must have applied the op already.
void Transaction::record_applied(ContainerIdx container, Counter counter, std::uint64_t n, OpContent&& prepared,
                                 OpHint&& hint, OpLog& oplog, DocumentState& state) {
    HintList& list = note_recorded(container, counter, n, oplog, state);
    if (!list.empty() && OpHint::can_merge(list.back(), hint)) {
        OpHint::merge(list.back(), hint);
    } else {
        list.push_back(std::move(hint));
    }
    // An op continuing the last one (typing) joins it in place; only a new run is built
    // into an op of its own. The same test and join as push_op.
    if (!pending_ops.empty()) {
        CrdtOp& last = pending_ops.back();
        if (last.ctr_end() == counter && last.container == container && list_op_mergeable(last.content, prepared)) {
            last.content.as_list()->merge_run(*prepared.as_list());
            return;
        }
    }
    pending_ops.emplace_back(counter, container, std::move(prepared));
}

// Does for inserted text what record_applied does in general, but builds an OpHint or OpContent
// only when the last one cannot be extended.
void Transaction::record_text_insert(ContainerIdx container, Counter counter, std::uint64_t n, BytesSlice&& slice,
                                     std::uint32_t unicode_start, std::uint32_t pos, OpHint::TextInsert&& hint,
                                     OpLog& oplog, DocumentState& state) {
    HintList& list = note_recorded(container, counter, n, oplog, state);
    if (list.empty() || !list.back().extend_text_insert(hint)) list.push_back(OpHint(std::move(hint)));
    const auto len = static_cast<std::uint32_t>(n);
    if (!pending_ops.empty()) {
        CrdtOp& last = pending_ops.back();
        ListOp* run = last.ctr_end() == counter && last.container == container ? last.content.as_list() : nullptr;
        if (run != nullptr && run->extend_text_run(slice, unicode_start, len, pos)) return;
    }
    pending_ops.emplace_back(counter, container, OpContent(ListOp::InsertText{std::move(slice), unicode_start, len, pos}));
}

void Transaction::record_text_delete(ContainerIdx container, Counter counter, std::uint64_t n,
                                     const DeleteSpanWithId& del, OpHint::TextDelete&& hint, OpLog& oplog,
                                     DocumentState& state) {
    HintList& list = note_recorded(container, counter, n, oplog, state);
    if (list.empty() || !list.back().extend_text_delete(hint)) list.push_back(OpHint(std::move(hint)));
    if (!pending_ops.empty()) {
        CrdtOp& last = pending_ops.back();
        ListOp* run = last.ctr_end() == counter && last.container == container ? last.content.as_list() : nullptr;
        if (run != nullptr && run->extend_delete_run(del)) return;
    }
    pending_ops.emplace_back(counter, container, OpContent(del));
}

// Works in an order that lets a failed step return early: the transaction's counters, ops and
// hints change only in record_applied, after the state took the op. The next attempt then gets the
// same counter. The caller holds both locks of this document.
Result<void> txn_apply_local_op_locked(Transaction& txn, ContainerIdx container, RawOpContent&& content, OpHint&& hint,
                                       DocInner& doc, OpLog& oplog, DocumentState& state) {
    if (txn.doc_inner != &doc) fatal("a transaction's op recorded under another document's locks");
    const std::uint64_t n = content.atom_len();
    auto checked = check_op_len(txn, n);
    if (!checked.has_value()) return checked;
    const Counter counter = txn.next_counter;
    auto texts = check_value_text(content);
    if (!texts.has_value()) return texts;
    auto live = txn.check_live(container, doc, oplog, state);
    if (!live.has_value()) return live;
    auto prepared = stored_form(*txn.arena, content);
    if (!prepared.has_value()) return fail(prepared.error());
    const IdFull op_id{txn.peer, txn.next_lamport, counter};
    auto applied = state.apply_local_op(container, content, *prepared, op_id);
    if (!applied.has_value()) return applied;
    txn.record_applied(container, counter, n, std::move(*prepared), std::move(hint), oplog, state);
    return {};
}

// Inserts text with much the same steps as the general form, but has three ways into the state,
// tried in turn: appending to the text typed last, the loaded text state's own insert, then the
// state's general route. counts must describe text exactly, as the lengths are not measured again
// here.
Result<void> txn_apply_local_text_insert_locked(Transaction& txn, ContainerIdx container, std::string_view text,
                                                const TextCounts& counts, std::uint32_t pos, OpHint::TextInsert&& hint,
                                                DocInner& doc, OpLog& oplog, DocumentState& state,
                                                ContainerWrapper* found) {
    if (txn.doc_inner != &doc) fatal("a transaction's op recorded under another document's locks");
    // The op's length is in Unicode scalars: the letter a and one emoji beyond U+FFFF are 2
    // scalars and 3 UTF-16 units, and move the counter by 2.
    const std::uint64_t n = counts.scalars;
    const std::uint64_t utf16 = counts.utf16;
    auto checked = check_op_len(txn, n);
    if (!checked.has_value()) return checked;
    const Counter counter = txn.next_counter;
    auto live = txn.check_live(container, doc, oplog, state);
    if (!live.has_value()) return live;
    auto stored = txn.arena->alloc_counted_str(text, n, utf16);
    if (!stored.has_value()) return fail(stored.error());
    const IdFull op_id{txn.peer, txn.next_lamport, counter};
    // Typing on at the end of the text typed last joins it in place; anything else is
    // placed by the text state's general insert.
    RichtextState* typed = state.text_for_local_insert(container, found);
    bool applied_here = false;
    if (typed != nullptr) {
        const TextChunk chunk(stored->slice, static_cast<std::int32_t>(n), static_cast<std::int32_t>(utf16), op_id);
        // A false result has to mean that nothing was placed, since the general insert then
        // follows with the same text.
        applied_here = typed->append_typed(pos, chunk);
    }
    if (!applied_here) {
        const OpContent prepared(ListOp::InsertText{stored->slice, stored->unicode_start,
                                                    stored->unicode_end - stored->unicode_start, pos});
        if (typed != nullptr) {
            // The loaded text state found above, marked changed already.
            auto applied = typed->apply_local_op(prepared, op_id);
            if (!applied.has_value()) return fail(applied.error());
        } else {
            // The state reads a text insert from its stored form only; the raw form it is
            // handed is the text insert's kind with no text (it names no child container).
            static const RawOpContent kTextInsert(RawTextInsert{});
            auto applied = state.apply_local_op(container, kTextInsert, prepared, op_id);
            if (!applied.has_value()) return applied;
        }
    }
    txn.record_text_insert(container, counter, n, std::move(stored->slice), stored->unicode_start, pos,
                           std::move(hint), oplog, state);
    return {};
}

// A delete brings no text, so no value check or arena storage is needed. As with inserts, a
// failure returns before anything is recorded.
Result<void> txn_apply_local_text_delete_locked(Transaction& txn, ContainerIdx container, const DeleteSpanWithId& del,
                                                OpHint::TextDelete&& hint, DocInner& doc, OpLog& oplog,
                                                DocumentState& state, ContainerWrapper* found) {
    if (txn.doc_inner != &doc) fatal("a transaction's op recorded under another document's locks");
    const std::uint64_t n = del.span.atom_len();
    auto checked = check_op_len(txn, n);
    if (!checked.has_value()) return checked;
    const Counter counter = txn.next_counter;
    auto live = txn.check_live(container, doc, oplog, state);
    if (!live.has_value()) return live;
    const IdFull op_id{txn.peer, txn.next_lamport, counter};
    const OpContent content(del);
    // A loaded text state takes the delete straight; any other goes the general way.
    if (RichtextState* text = state.text_for_local_insert(container, found)) {
        auto applied = text->apply_local_op(content, op_id);
        if (!applied.has_value()) return fail(applied.error());
    } else {
        // The general route wants a raw form too; for a delete it is the same content.
        auto applied = state.apply_local_op(container, RawOpContent(content), content, op_id);
        if (!applied.has_value()) return applied;
    }
    txn.record_text_delete(container, counter, n, del, std::move(hint), oplog, state);
    return {};
}

}  // namespace vesk
