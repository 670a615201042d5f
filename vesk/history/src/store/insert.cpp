#include "vesk/history/store/insert.hpp"

#include <algorithm>
#include <optional>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/store/change_store.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Whether an op that merges into the op before it still adds its elements to the block:
// an insert's text or values are written out whatever row holds them, a merged delete
// only widens its row.
bool merged_op_adds_content(const CrdtOp& op) {
    const ListOp* l = op.content.as_list();
    return l != nullptr && (l->get_if<ListOp::Insert>() != nullptr || l->get_if<ListOp::InsertText>() != nullptr);
}

// Whether the timestamp column can take `next` after `last`, whose own delta was
// `prev_delta`: its delta and that delta's difference to the one before must fit 64
// bits. On success `delta` holds the new delta.
bool timestamp_step_fits(std::int64_t last, std::int64_t prev_delta, std::int64_t next, std::int64_t& delta) {
    std::int64_t dod = 0;
    return !__builtin_sub_overflow(next, last, &delta) && !__builtin_sub_overflow(delta, prev_delta, &dod);
}

// The delta the timestamp column holds for the list's last change (the column's first
// delta is taken against a previous delta of 0); nothing when it does not fit.
std::optional<std::int64_t> last_timestamp_delta(const ChangeList& list) {
    std::int64_t prev_delta = 0;
    if (list.size() >= 2 &&
        __builtin_sub_overflow(list.back().timestamp, list[list.size() - 2].timestamp, &prev_delta))
        return std::nullopt;
    return prev_delta;
}

// Whether the timestamp column can take `next` after the block's changes.
bool timestamp_fits(const ChangeList& list, std::int64_t next) {
    if (list.empty()) return true;
    const auto prev_delta = last_timestamp_delta(list);
    std::int64_t delta = 0;
    return prev_delta.has_value() && timestamp_step_fits(list.back().timestamp, *prev_delta, next, delta);
}

}  // namespace

bool ChangeBlock::append_change(CrdtChange&& change, std::size_t estimate, std::int64_t merge_interval,
                                DocArena& /*arena*/, bool absorb) {
    // Only decoded blocks take changes: stored bytes that do not decode stay as they
    // were and the change opens a block of its own.
    if (!changes_ || changes_->empty()) return false;
    bytes_.reset();
    ChangeList& list = own_changes();
    const bool full = estimate + size_estimate_ > BLOCK_SIZE_LIMIT;
    CrdtChange& last = list.back();
    const std::uint64_t len = change.atom_len();
    const std::int64_t end = static_cast<std::int64_t>(change.id.counter) + static_cast<std::int64_t>(len);
    const Lamport lamport_end = change.lamport + static_cast<Lamport>(len);
    // A full block takes nothing more, not even typing that would merge into its last
    // op: one change per keystroke, absorbed run after run, would otherwise grow a
    // block without bound, and every save and lazy read of it handles it whole.
    if (absorb && !full && last.can_absorb(change, merge_interval)) {
        for (CrdtOp& op : change.ops) {
            const std::size_t size = list_op_storage_size(op.content, op.container.get_type());
            const bool adds_content = merged_op_adds_content(op);
            if (!last.push_op(std::move(op)) || adds_content) size_estimate_ += size;
        }
    } else if (!full && timestamp_fits(list, change.timestamp)) {
        size_estimate_ += estimate;
        list.push_back(std::move(change));
    } else {
        return false;
    }
    persisted_ = false;
    counter_range_.end = static_cast<Counter>(end);
    lamport_end_ = lamport_end;
    return true;
}

bool ChangeBlock::can_join(const ChangeBlock& next, std::size_t limit) const {
    if (!changes_ || !next.changes_ || changes_->empty() || next.changes_->empty()) return false;
    if (next.peer_ != peer_ || next.counter_range_.start != counter_range_.end) return false;
    if (size_estimate_ + next.size_estimate_ > limit) return false;
    const ChangeList& list = *changes_;
    auto prev_delta = last_timestamp_delta(list);
    if (!prev_delta.has_value()) return false;
    std::int64_t last = list.back().timestamp;
    for (const CrdtChange& c : *next.changes_) {
        std::int64_t delta = 0;
        if (!timestamp_step_fits(last, *prev_delta, c.timestamp, delta)) return false;
        prev_delta = delta;
        last = c.timestamp;
    }
    return true;
}

void ChangeBlock::join(const ChangeBlock& next) {
    bytes_.reset();
    ChangeList& list = own_changes();
    list.insert(list.end(), next.changes_->begin(), next.changes_->end());
    size_estimate_ += next.size_estimate_;
    persisted_ = false;
    counter_range_.end = next.counter_range_.end;
    lamport_end_ = next.lamport_end_;
}

std::int64_t ChangeStore::insert_change(CrdtChange&& change, bool split_when_too_big, bool is_local,
                                        ChangeStoreJournal* journal) {
    return insert_change_inner(std::move(change), split_when_too_big, is_local, true, journal);
}

std::int64_t ChangeStore::insert_change_inner(CrdtChange&& change, bool split_when_too_big, bool is_local,
                                              bool absorb, ChangeStoreJournal* journal) {
    const std::size_t estimate = change.storage_estimate();
    // A change with some 1,023 deps or more leaves no room for ops in a piece: it is
    // stored whole, one block above the limit.
    const bool cuttable = 4 * std::max<std::size_t>(change.deps.size(), 1) < BLOCK_SIZE_LIMIT - 4;
    if (split_when_too_big && estimate > BLOCK_SIZE_LIMIT && cuttable) {
        // Every piece keeps the change's timestamp, and none is absorbed.
        const std::int64_t timestamp = change.timestamp;
        insert_change_in_pieces(std::move(change), journal);
        return timestamp;
    }
    std::optional<PlainMutex<Inner>::Guard> inner(parts_->inner.lock());
    auto& blocks = (*inner)->loaded_blocks;
    auto it = blocks.lower_bound(change.id);
    // The block the change continues may still be stored only (a loaded snapshot's
    // history is opened block by block); the loaded one before the change holding the
    // change's previous counter means it is open. One that cannot be opened is
    // reported by the lookups that reach it.
    const bool prev_loaded = change.id.counter <= 0 ||
                             (it != blocks.begin() && std::prev(it)->second->peer() == change.id.peer &&
                              std::prev(it)->second->counter_range().end >= change.id.counter);
    if (!prev_loaded) {
        inner.reset();
        (void)load_block_before(change.id);
        inner.emplace(parts_->inner.lock());
        it = blocks.lower_bound(change.id);
    }
    if (it != blocks.begin()) {
        --it;
        if (it->second->peer() == change.id.peer) {
            // With the block it continues opened, a change that does not start where
            // the peer's held changes end is a broken invariant.
            VESK_CHECK(it->second->counter_range().end == change.id.counter, "counter should be continuous");
            const std::int64_t m = is_local ? merge_interval_->load(std::memory_order_acquire) : 0;
            // A stored block is decoded here first; one that does not decode is left
            // alone and reported by the lookups that need it.
            (void)parse_slot(it->second);
            if (journal != nullptr && it->second->is_parsed()) {
                const Counter s = journal->vv.get(change.id.peer);
                if (it->first.counter < s && !journal->blocks.contains(it->first))
                    journal->blocks.emplace(it->first, it->second->mark());
            }
            ChangeBlock& block = exclusive(it->second);
            // Taken or absorbed: the block's last change holds the change's last op.
            if (block.append_change(std::move(change), estimate, m, *arena_, absorb)) {
                return block.changes().back().timestamp;
            }
        }
    }
    const ID key = change.id;
    const std::int64_t timestamp = change.timestamp;
    blocks.insert_or_assign(key, std::make_shared<ChangeBlock>(ChangeBlock::from_change(std::move(change), estimate)));
    return timestamp;
}

void ChangeStore::insert_change_in_pieces(CrdtChange change, ChangeStoreJournal* journal) {
    const std::uint64_t want = change.atom_len();
    auto start_piece = [&](ID id, Lamport lamport, Frontiers deps) {
        CrdtChange p;
        p.id = id;
        p.lamport = lamport;
        p.deps = std::move(deps);
        p.timestamp = change.timestamp;
        p.commit_msg = change.commit_msg;
        return p;
    };
    CrdtChange piece = start_piece(change.id, change.lamport, change.deps);
    std::int64_t p = 4 * static_cast<std::int64_t>(std::max<std::size_t>(change.deps.size(), 1));
    std::uint64_t total = 0;
    std::size_t ops_left = change.ops.size();
    auto close_piece = [&]() {
        const std::uint64_t len = piece.atom_len();
        if (len == 0) return;
        total += len;
        const std::int64_t end = static_cast<std::int64_t>(piece.id.counter) + static_cast<std::int64_t>(len);
        const ID next{piece.id.peer, static_cast<Counter>(end)};
        const Lamport lamport = piece.lamport + static_cast<Lamport>(len);
        const std::size_t ops_before = piece.ops.size();
        CrdtChange done = std::move(piece);
        piece = start_piece(next, lamport, Frontiers(ID{next.peer, next.counter - 1}));
        // The next piece most likely holds as many ops as this one: its list grows once.
        piece.ops.reserve(std::min(ops_before, ops_left + 1));
        p = 4;
        insert_change_inner(std::move(done), false, false, false, journal);
    };
    const std::int64_t limit = static_cast<std::int64_t>(BLOCK_SIZE_LIMIT);
    // The change is this call's own: its ops move into the pieces.
    for (CrdtOp& whole : change.ops) {
        --ops_left;
        const ContainerType type = whole.container.get_type();
        auto size = static_cast<std::int64_t>(list_op_storage_size(whole.content, type));
        if (size >= limit - p) close_piece();
        if (size <= limit - p) {
            // Fits whole (nearly every op): moved straight in.
            piece.push_op(std::move(whole));
            p += size;
            continue;
        }
        CrdtOp op = std::move(whole);
        while (true) {
            const std::int64_t room = limit - p;
            if (size <= room) {
                piece.push_op(std::move(op));
                p += size;
                break;
            }
            const std::int64_t atoms = op.atom_len();
            std::int64_t n = 0;
            bool cuttable = false;
            if (const ListOp* l = op.content.as_list()) {
                if (l->get_if<ListOp::InsertText>() != nullptr) {
                    n = std::min(atoms, room);
                    cuttable = true;
                } else if (l->get_if<ListOp::Insert>() != nullptr) {
                    n = type == ContainerType::Text ? std::min(atoms, room) : std::min(atoms, room / 4);
                    cuttable = true;
                }
            }
            if (!cuttable || n <= 0) {
                // Nothing to cut off: the op goes whole and closes its piece.
                piece.push_op(std::move(op));
                p += size;
                close_piece();
                break;
            }
            piece.push_op(op.slice(0, static_cast<std::uint64_t>(n)));
            p += n;
            close_piece();
            if (n >= atoms) break;
            op = op.slice(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(atoms));
            size = static_cast<std::int64_t>(list_op_storage_size(op.content, type));
        }
    }
    if (!piece.ops.empty()) {
        total += piece.atom_len();
        insert_change_inner(std::move(piece), false, false, false, journal);
    }
    VESK_CHECK(total == want, "assertion failed: pieces add up to the change's atom length");
}

void ChangeStore::roll_back(ChangeStoreJournal&& journal, const VersionVector& stored_before) {
    auto inner = parts_->inner.lock();
    auto& blocks = inner->loaded_blocks;
    auto added = [&](ID key) { return key.counter >= journal.vv.get(key.peer); };
    for (auto it = blocks.begin(); it != blocks.end();) {
        it = added(it->first) ? blocks.erase(it) : std::next(it);
    }
    auto kv = parts_->kv.lock();
    auto stored = parts_->stored_vv.lock();
    if (!(*stored == stored_before)) {
        // Blocks persisted during the import: their stored bytes go too.
        std::vector<ByteVec> drop;
        auto scan = kv->scan(Bound::unbounded(), Bound::unbounded());
        if (scan.has_value()) {
            while (true) {
                auto e = (*scan)->next();
                if (!e.has_value() || !e->has_value()) break;
                ByteSpan key = (*e)->first.span();
                if (key.size() == kIdByteLen && added(id_from_bytes(key))) drop.push_back((*e)->first.to_vec());
            }
        }
        for (const ByteVec& k : drop) (void)kv->remove(ByteSpan(k.data(), k.size()));
        for (auto& [key, mark] : journal.blocks) {
            const ChangeBlock& was = *mark.header;
            if (was.persisted() && was.bytes() != nullptr) kv->set(block_key(key).span(), was.bytes()->bytes());
        }
        *stored = stored_before;
    }
    for (auto& [key, mark] : journal.blocks) {
        auto it = blocks.find(key);
        if (it == blocks.end() || !it->second->is_parsed()) {
            // Encoded since: its bytes before the import describe it whole.
            if (mark.header->bytes() != nullptr) {
                blocks.insert_or_assign(key, std::make_shared<ChangeBlock>(*mark.header));
                continue;
            }
            VESK_CHECK(it != blocks.end(), "a journalled block left the store");
            VESK_CHECK(parse_slot(it->second).has_value(), "a block written by this store does not decode");
        }
        exclusive(it->second).restore(mark);
    }
}

}  // namespace vesk
