/*
 * Keeps a history of changes as blocks, each a run of one peer's changes, in an ordered map in
 * memory and as encoded bytes in a key-value table. A lookup tries the map or fills it from the
 * table, checks a stored block's header on opening it, and decodes its changes only when they are
 * needed. Blocks and their change lists are shared by pointer and copied before a write, so
 * results already handed out keep their content. Where several locks are held at once they are
 * taken in the order inner, kv, stored_vv; keep to it, or two threads can block each other.
 */
#include "vesk/history/store/change_store.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Serves as the "last of this peer" key in searches and as the "no later block seen" mark in the
// lamport lookup.
constexpr Counter kMaxCounter = std::numeric_limits<Counter>::max();

// The table may hold entries that are not blocks; key length alone tells them apart, so the scans
// below skip other lengths.
bool is_block_key(ByteSpan key) { return key.size() == kIdByteLen; }

ID key_to_id(ByteSpan key) { return id_from_bytes(key); }

VeskError damaged_block(ID key, const std::string& why) {
    return VeskError::decode_error(fmt::format("Decode block error: the stored block at {} {}", to_string(key), why));
}

// The key of the peer's next stored block after `key`; none after its last.
Result<std::optional<ID>> next_stored_key(const MemKvStore& kv, ID key) {
    // The start is excluded so the block does not find itself, and the end stays within the peer
    // so another peer's block is not taken for a neighbour.
    auto scan = kv.scan(Bound::excluded(block_key(key).span()),
                        Bound::included(block_key(ID{key.peer, kMaxCounter}).span()));
    if (!scan.has_value()) return fail(scan.error());
    while (true) {
        auto e = (*scan)->next();
        if (!e.has_value()) return fail(e.error());
        if (!e->has_value()) return std::optional<ID>();
        if (is_block_key((*e)->first.span())) return std::optional<ID>(key_to_id((*e)->first.span()));
    }
}

// Opens a stored block (its header only). Its header must start where its key says
// and end where the peer's next stored block starts, or at the stored end after the
// peer's last block; a block out of place is a damaged table. Loading a history checks
// no block: each is checked here when a lookup first reaches it, so blocks in memory
// never overlap, and a damaged one fails that lookup.
Result<SharedBlock> open_stored(const MemKvStore& kv, PlainMutex<VersionVector>& stored_vv, ID key,
                                const SharedBytes& bytes) {
    auto b = ChangeBlock::from_encoded(bytes);
    if (!b.has_value()) return fail(b.error());
    const VeskError misplaced = VeskError::of(VeskError::Kind::DecodeDataCorruptionError);
    // Counters are never negative: such a key would also sort after every other key
    // of its peer, so the search for the next block could not be asked.
    if (key.counter < 0 || b->peer() != key.peer || b->counter_range().start != key.counter ||
        b->counter_range().end <= key.counter)
        return fail(misplaced);
    // A block with counters 0 to 9 ends at 10. The next key must then be 10, or, with no next key,
    // the stored vector must say 10 for this peer; a next key of 12 would mean a gap and is
    // refused.
    auto next = next_stored_key(kv, key);
    if (!next.has_value()) return fail(next.error());
    const Counter end = b->counter_range().end;
    if (next->has_value() ? (*next)->counter != end : end != stored_vv.lock()->get(key.peer)) return fail(misplaced);
    return std::make_shared<ChangeBlock>(std::move(*b));
}

// The loaded entry with the greatest key at or before `id`.
template <class Map>
auto last_at_or_before(Map& m, ID id) -> decltype(m.begin()) {
    // With keys at counters 0 and 10, a search for 7 yields 0. The entry found may belong to a
    // smaller peer or end before `id`, so callers must check both. The end iterator means there is
    // no such entry.
    auto it = m.upper_bound(id);
    if (it == m.begin()) return m.end();
    return std::prev(it);
}

}  // namespace

// Big-endian bytes make the table's byte order agree with ID order for counters that are not
// negative; the range scans and backward walks depend on that.
SharedBytes block_key(ID id) {
    auto b = id_to_be_bytes(id);
    return SharedBytes(ByteVec(b.begin(), b.end()));
}

// --- ChangeBlock ---

ChangeBlock ChangeBlock::from_change(CrdtChange change, std::size_t estimate) {
    // The block starts out decoded, without bytes and not persisted; the size is the caller's
    // estimate, as nothing has been encoded yet.
    ChangeBlock b;
    b.peer_ = change.id.peer;
    b.counter_range_ = CounterRange{change.id.counter, static_cast<Counter>(change.ctr_end())};
    b.lamport_start_ = change.lamport;
    b.lamport_end_ = change.lamport_end();
    b.size_estimate_ = estimate;
    b.persisted_ = false;
    b.changes_ = std::make_shared<ChangeList>();
    b.changes_->push_back(std::move(change));
    return b;
}

// Reads the header only and leaves the changes undecoded, so a block that opens here can still
// fail later in parse_changes.
Result<ChangeBlock> ChangeBlock::from_encoded(SharedBytes bytes) {
    BlockBytes bb(std::move(bytes));
    auto h = bb.ensure_header();
    if (!h.has_value()) return fail(h.error());
    const BlockHeader* header = bb.header();
    VESK_CHECK(header != nullptr, "header should be initialized after ensure_header");
    // Both lists are read with front() or back() below, which need at least one entry. The last
    // counter is the exclusive end of the block's range.
    if (header->counters.empty()) return fail(VeskError::decode_error("Decode block error: missing counters"));
    if (header->lamports.empty()) return fail(VeskError::decode_error("Decode block error: missing lamports"));
    ChangeBlock b;
    b.peer_ = header->peer;
    b.counter_range_ = CounterRange{header->counter, header->counters.back()};
    b.lamport_start_ = header->lamports.front();
    b.lamport_end_ = header->lamports.back();
    b.size_estimate_ = bb.bytes().size();
    b.persisted_ = true;
    b.bytes_ = std::move(bb);
    return b;
}

ChangeBlockContent ChangeBlock::content() const noexcept {
    if (changes_ && bytes_) return ChangeBlockContent::ParsedAndEncoded;
    return changes_ ? ChangeBlockContent::Parsed : ChangeBlockContent::Encoded;
}

const ChangeList& ChangeBlock::changes() const {
    VESK_CHECK(changes_ != nullptr, "change block is not parsed");
    return *changes_;
}

// The list may be shared with copies of this block, so it is cloned before a write if anyone else
// holds it. The encoded bytes are left alone: encoded_bytes returns them as they are when set, so
// a caller that alters the list has to drop or replace them too.
ChangeList& ChangeBlock::own_changes() {
    VESK_CHECK(changes_ != nullptr, "change block is not parsed");
    if (changes_.use_count() > 1) changes_ = std::make_shared<ChangeList>(*changes_);
    return *changes_;
}

// Takes a cheap snapshot for restore: the header fields, the number of changes, and the op count
// and last op of the last change. That is enough as long as the block only grows at its tail after
// the mark.
ChangeBlockMark ChangeBlock::mark() const {
    const ChangeList& list = changes();
    // The header copy carries no change list. Sharing the list here would raise its use count and
    // make the next own_changes call clone it.
    auto header = std::make_shared<ChangeBlock>();
    header->peer_ = peer_;
    header->counter_range_ = counter_range_;
    header->lamport_start_ = lamport_start_;
    header->lamport_end_ = lamport_end_;
    header->size_estimate_ = size_estimate_;
    header->persisted_ = persisted_;
    header->bytes_ = bytes_;
    ChangeBlockMark m;
    m.header = std::move(header);
    m.changes = list.size();
    if (!list.empty()) {
        m.last_ops = list.back().ops.size();
        // Stored by value, because an op that is extended in place would not show in the op count.
        if (m.last_ops != 0) m.last_op = list.back().ops.back();
    }
    return m;
}

// Cuts the block back to a mark taken earlier on it. Changes added since are erased, then the
// change that was last at the mark gets its old ops back, and finally the header fields and bytes
// are replaced.
void ChangeBlock::restore(const ChangeBlockMark& m) {
    ChangeList& list = own_changes();
    VESK_CHECK(m.changes >= 1 && m.changes <= list.size(), "a journalled block lost changes it held");
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(m.changes), list.end());
    CrdtChange& last = list.back();
    VESK_CHECK(m.last_ops <= last.ops.size(), "a journalled change lost ops it held");
    // The check above keeps this index in range. An equal op count with a different last op means
    // that op was altered in place and must be replaced as well.
    const bool same_tail = m.last_ops == 0 || last.ops[m.last_ops - 1] == *m.last_op;
    if (last.ops.size() != m.last_ops || !same_tail) {
        OpList kept;
        // With last_ops at 3, ops 0 and 1 are moved over and the saved copy takes the place of op
        // 2; anything after it is dropped.
        for (std::size_t i = 0; i + 1 < m.last_ops; ++i) kept.push_back(std::move(last.ops[i]));
        if (m.last_op.has_value()) kept.push_back(*m.last_op);
        last.ops = std::move(kept);
    }
    const ChangeBlock& h = *m.header;
    counter_range_ = h.counter_range_;
    lamport_start_ = h.lamport_start_;
    lamport_end_ = h.lamport_end_;
    size_estimate_ = h.size_estimate_;
    persisted_ = h.persisted_;
    bytes_ = h.bytes_;
}

// Does nothing if the changes are already there or there are no bytes. The bytes are kept after
// decoding, and the list is set only once the whole decode has succeeded.
Result<void> ChangeBlock::parse_changes(DocArena& arena, compact::DecodeBudget* budget) {
    if (changes_ || !bytes_) return {};
    auto decoded = decode_change_block(*bytes_, arena, budget);
    if (!decoded.has_value()) return fail(decoded.error());
    changes_ = std::make_shared<ChangeList>(std::move(*decoded));
    return {};
}

// Leaves the block in encoded form: bytes are made from the changes if there are none yet, and the
// decoded list is dropped in either case. After this, changes() fails its check until
// parse_changes has run again.
BlockBytes ChangeBlock::encoded_bytes(const DocArena& arena) {
    if (!bytes_) {
        BlockBytes fresh(SharedBytes(encode_change_block(*changes_, arena)));
        auto h = fresh.ensure_header();
        if (!h.has_value()) fatal("freshly encoded block has an unreadable header: " + h.error().display());
        bytes_ = std::move(fresh);
    }
    // Only the pointer is let go; copies of the block that share the list still have it.
    changes_.reset();
    return *bytes_;
}

// Gives the index and true if a change holds `c`, otherwise the place where such a change would go
// and false. For changes covering 0 to 4 and 5 to 7, counter 6 gives {1, true} and counter 8 gives
// {2, false}.
std::pair<std::size_t, bool> ChangeBlock::change_index_at_counter(Counter c) const {
    const ChangeList& list = changes();
    // The changes follow each other: the last one starting at or before c is the only
    // one that may hold it (its end, which sums its ops, is read once).
    const auto after = std::upper_bound(list.begin(), list.end(), c,
                                        [](Counter x, const CrdtChange& ch) { return x < ch.id.counter; });
    const auto i = static_cast<std::size_t>(after - list.begin());
    if (i == 0) return {0, false};
    if (c < list[i - 1].ctr_end()) return {i - 1, true};
    return {i, false};
}

// Lamports may jump between changes, so a value in a gap yields the change before the gap. With
// changes at lamports 10 to 12 and 20 to 21, 15 gives index 0, while 9, before the first change,
// gives nothing.
std::optional<std::size_t> ChangeBlock::change_index_at_lamport(Lamport l) const {
    const ChangeList& list = changes();
    std::size_t lo = 0;
    std::size_t hi = list.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const CrdtChange& ch = list[mid];
        if (ch.lamport > l) {
            hi = mid;
        } else if (std::uint64_t{ch.lamport} + ch.atom_len() <= l) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    if (lo == 0) return std::nullopt;
    return lo - 1;
}

// --- ChangeStore ---

ChangeStore::Parts::Parts() : kv(MemKvStore(kHistoryTableBlockSize, kDocumentCompression, false)) {
    kv.lock()->set_compression_level(document_compression_level());
}

ChangeStore::ChangeStore(std::shared_ptr<DocArena> arena, std::shared_ptr<std::atomic<std::int64_t>> merge_interval)
    : arena_(std::move(arena)), merge_interval_(std::move(merge_interval)), parts_(std::make_unique<Parts>()) {}

ChangeStore ChangeStore::new_in_memory(std::shared_ptr<DocArena> arena,
                                       std::shared_ptr<std::atomic<std::int64_t>> merge_interval) {
    VESK_CHECK(arena != nullptr, "change store without an arena");
    // Without a caller's interval the store gets one of its own, set to 1000. Otherwise the atomic
    // is shared, so a value the caller sets later is seen here too.
    if (!merge_interval) merge_interval = std::make_shared<std::atomic<std::int64_t>>(1000);
    return ChangeStore(std::move(arena), std::move(merge_interval));
}

// Call this before writing to a block in the map: whoever still holds the old pointer keeps the
// old block. The copy still shares its change list, which own_changes separates on a write.
ChangeBlock& ChangeStore::exclusive(SharedBlock& slot) {
    if (slot.use_count() > 1) slot = std::make_shared<ChangeBlock>(*slot);
    return *slot;
}

// Makes sure the slot holds decoded changes. The slot's pointer is replaced rather than the block
// altered, so earlier holders of the block keep the undecoded one.
Result<void> ChangeStore::parse_slot(SharedBlock& slot, compact::DecodeBudget* budget) {
    if (slot->is_parsed()) return {};
    const ID key{slot->peer(), slot->counter_range().start};
    // Without the caller's budget a stored block is decoded on one of its own size.
    const std::uint64_t len = slot->bytes() != nullptr ? slot->bytes()->bytes().size() : 0;
    compact::DecodeBudget own = compact::DecodeBudget::for_change_import(len, len * 255);
    // Decoded into a copy: the stored block stays as it was when the bytes are refused.
    ChangeBlock copy = *slot;
    auto r = copy.parse_changes(*arena_, budget != nullptr ? budget : &own);
    if (!r.has_value()) return fail(r.error());
    const ChangeList& list = copy.changes();
    // Ties the decoded changes to the header: a block whose header says 10 to 20 but whose changes
    // end at 18 is refused. Searches by counter rely on this agreement.
    if (list.empty() || list.front().id != key || list.back().ctr_end() != copy.counter_range().end)
        return fail(damaged_block(key, "holds changes other than its header names"));
    slot = std::make_shared<ChangeBlock>(std::move(copy));
    return {};
}

// Walks back from `id` to the nearest block key. The scan has no lower limit, so the result may be
// a smaller peer's block and callers must compare the peer.
Result<std::optional<std::pair<ID, SharedBytes>>> ChangeStore::stored_at_or_before(const MemKvStore& kv, ID id) {
    auto scan = kv.scan(Bound::unbounded(), Bound::included(block_key(id).span()));
    if (!scan.has_value()) return fail(scan.error());
    while (true) {
        auto e = (*scan)->next_back();
        if (!e.has_value()) return fail(e.error());
        if (!e->has_value()) return std::optional<std::pair<ID, SharedBytes>>();
        if (!is_block_key((*e)->first.span())) continue;
        return std::optional(std::make_pair(key_to_id((*e)->first.span()), (*e)->second));
    }
}

// Finds the change holding `id`. An empty result means no block covers the ID; an error means that
// a block covering it, or the table itself, could not be read.
Result<std::optional<ChangeInBlock>> ChangeStore::find_change(ID id) {
    using Found = std::optional<ChangeInBlock>;
    auto inner = parts_->inner.lock();
    auto& blocks = inner->loaded_blocks;
    auto it = last_at_or_before(blocks, id);
    SharedBlock* slot = nullptr;
    // The block in memory goes first, since it may hold changes the table does not have yet. If it
    // ends at or before the counter, a later block may still be waiting in the table.
    if (it != blocks.end() && it->second->peer() == id.peer && it->second->counter_range().end > id.counter) {
        slot = &it->second;
    } else {
        auto kv = parts_->kv.lock();
        auto stored = stored_at_or_before(*kv, id);
        if (!stored.has_value()) return fail(stored.error());
        if (!stored->has_value()) return Found();
        const auto& [key, bytes] = **stored;
        if (key.peer != id.peer) return Found();
        auto b = open_stored(*kv, parts_->stored_vv, key, bytes);
        if (!b.has_value()) return fail(b.error());
        if ((*b)->counter_range().end <= id.counter) return Found();
        auto parsed = parse_slot(*b);
        if (!parsed.has_value()) return fail(parsed.error());
        // Only a block that opened and decoded goes into the map, so a failed lookup leaves the
        // map as it was.
        auto [pos, _] = blocks.insert_or_assign(key, std::move(*b));
        slot = &pos->second;
    }
    // This decodes a block that was loaded but still encoded; for one just read from the table it
    // does nothing.
    auto parsed = parse_slot(*slot);
    if (!parsed.has_value()) return fail(parsed.error());
    auto [index, found] = (*slot)->change_index_at_counter(id.counter);
    if (!found) {
        return fail(damaged_block(ID{(*slot)->peer(), (*slot)->counter_range().start}, "misses a change inside its range"));
    }
    return Found(ChangeInBlock{*slot, index});
}

// Finds the peer's change at a lamport by going back through the loaded blocks, then through the
// table if those do not settle it. Where lamports have a gap, the result is the change before it,
// so a caller that needs the lamport to be inside the change must check its end.
Result<std::optional<ChangeInBlock>> ChangeStore::find_change_at_lamport(PeerID peer, Lamport lamport) {
    using Found = std::optional<ChangeInBlock>;
    auto inner = parts_->inner.lock();
    auto& blocks = inner->loaded_blocks;
    std::int64_t lower = 0;
    std::int64_t upper = kMaxCounter;
    bool bisecting = false;
    std::int64_t walk_lo = 0;
    std::int64_t cursor = std::int64_t{kMaxCounter} + 1;  // next block: key counter below this
    SharedBlock* found = nullptr;
    auto walk = [&](std::int64_t lo, std::int64_t hi) {
        walk_lo = lo;
        cursor = hi;
    };
    // Each step moves the cursor back or halves the window: bounded well below this.
    for (int guard = 0; guard < 1'000'000 && found == nullptr; ++guard) {
        // `lower` and `upper` bound the counters still in question; `walk_lo` and `cursor` bound
        // the block keys the next step may look at.
        const std::int64_t mid = (lower + upper) / 2;
        SharedBlock* b = nullptr;
        if (cursor > walk_lo) {
            auto it = blocks.lower_bound(ID{peer, static_cast<Counter>(std::min<std::int64_t>(cursor, kMaxCounter))});
            // The starting cursor lies one above the largest counter and does not fit in a key, so
            // this case needs its own search.
            if (cursor > kMaxCounter) it = blocks.upper_bound(ID{peer, kMaxCounter});
            if (it != blocks.begin()) {
                --it;
                if (it->first.peer == peer && it->first.counter >= walk_lo) b = &it->second;
            }
        }
        if (b == nullptr) {
            if (!bisecting) break;
            // No loaded block starts below the middle, so the search moves up. From 0 to 100000
            // the middle is 50000; with 50000 counters left above it, the next step looks for
            // blocks starting below 75000. Once 4096 or fewer are left, the blocks are stepped
            // through one at a time.
            lower = mid;
            if (upper - mid <= 4096) {
                bisecting = false;
                walk(mid, upper);
            } else {
                walk(0, (lower + upper) / 2);
            }
            continue;
        }
        const ChangeBlock& blk = **b;
        const std::int64_t k = blk.counter_range().start;
        cursor = k;
        if (blk.lamport_start() > lamport) {
            if (!bisecting) {
                upper = k;
                // Stepping back block by block suits a near target. If this block starts 50000
                // lamports after the target, the search switches to halving the counter range; at
                // 20000 it goes on stepping.
                if (blk.lamport_start() - lamport > 32768) {
                    bisecting = true;
                    walk(0, (lower + upper) / 2);
                }
            } else {
                upper = mid;
                walk(0, (lower + upper) / 2);
            }
            continue;
        }
        if (!bisecting) {
            // A later block was already passed and starts at `upper`. If this one ends at 30 and
            // that one starts at 40, counters 30 to 39 are not loaded and may hold the target, so
            // the table has to answer.
            if (upper != kMaxCounter && upper != blk.counter_range().end) {
                ve_core::log::logger("vesk::history").warn("There is a hole between the last block and the current block");
                break;
            }
            found = b;
        } else if (lamport < blk.lamport_end()) {
            found = b;
        } else {
            lower = mid;
            walk(0, (lower + upper) / 2);
        }
    }
    if (found == nullptr) {
        if (upper <= 0) return Found();
        // Only keys below `upper` are scanned, as the loaded blocks from there on start after the
        // target lamport.
        auto kv = parts_->kv.lock();
        auto scan = kv->scan(Bound::included(block_key(ID{peer, 0}).span()),
                             Bound::excluded(block_key(ID{peer, static_cast<Counter>(upper)}).span()));
        if (!scan.has_value()) return fail(scan.error());
        while (true) {
            auto e = (*scan)->next_back();
            if (!e.has_value()) return fail(e.error());
            if (!e->has_value()) return Found();
            if (!is_block_key((*e)->first.span())) continue;
            const ID key = key_to_id((*e)->first.span());
            // Reads the lamport straight from the bytes, so blocks that start too late are passed
            // over without being opened or decoded.
            auto start = peek_lamport_start((*e)->second.span());
            if (!start.has_value()) return fail(damaged_block(key, "has no readable header"));
            if (*start > lamport) continue;
            auto blk = open_stored(*kv, parts_->stored_vv, key, (*e)->second);
            if (!blk.has_value()) return fail(blk.error());
            auto parsed = parse_slot(*blk);
            if (!parsed.has_value()) return fail(parsed.error());
            auto [pos, _] = blocks.insert_or_assign(key, std::move(*blk));
            found = &pos->second;
            break;
        }
    }
    auto parsed = parse_slot(*found);
    if (!parsed.has_value()) return fail(parsed.error());
    auto index = (*found)->change_index_at_lamport(lamport);
    if (!index.has_value()) return Found();
    return Found(ChangeInBlock{*found, *index});
}

// Gives runs of whole changes that touch the span; the first and last may reach beyond it, and
// ops_in_span does the trimming. An empty span is answered before the check, while a reversed one
// fails it.
Result<std::vector<ChangeRun>> ChangeStore::changes_in_span(const IdSpan& span) {
    const Counter s = span.counter.start;
    const Counter e = span.counter.end;
    if (s == e) return std::vector<ChangeRun>();
    VESK_CHECK(s < e, "assertion failed: id_span.counter.start < id_span.counter.end");
    // Loading takes and releases the locks itself, so it has to come before the lock below.
    auto loaded = load_blocks_in_range(IdBound::included(ID{span.peer, s}), IdBound::excluded(ID{span.peer, e}));
    if (!loaded.has_value()) return fail(loaded.error());
    auto inner = parts_->inner.lock();
    auto& blocks = inner->loaded_blocks;
    // Begins with the block at or before the start, because a span often begins in the middle of a
    // block.
    auto it = last_at_or_before(blocks, ID{span.peer, s});
    if (it == blocks.end() || it->first.peer != span.peer) return std::vector<ChangeRun>();
    std::vector<ChangeRun> runs;
    for (; it != blocks.end() && it->first.peer == span.peer && it->first.counter < e; ++it) {
        if (it->second->counter_range().end < s) continue;
        auto parsed = parse_slot(it->second);
        if (!parsed.has_value()) return fail(parsed.error());
        const ChangeBlock& b = *it->second;
        std::size_t first = 0;
        std::size_t end = b.changes().size();
        // A block fully inside the span is taken whole. Otherwise, with changes covering 0 to 4
        // and 5 to 9 and a span from 3 to 7, `first` is 0 and the change holding 6 has index 1, so
        // both are taken.
        if (!(b.counter_range().start >= s && b.counter_range().end <= e)) {
            first = b.change_index_at_counter(s).first;
            auto [last, found] = b.change_index_at_counter(e - 1);
            if (found) {
                end = last + 1;
            } else {
                if (last == 0) continue;
                end = last;
            }
        }
        // Also drops a block that ends exactly where the span starts: `first` is then equal to its
        // number of changes.
        if (first >= end) continue;
        // The run shares ownership of the block, so it stays valid after the lock is released.
        runs.push_back(ChangeRun{it->second, first, end});
    }
    return runs;
}

Result<void> ChangeStore::for_each_change(const std::function<void(const CrdtChange&)>& visitor,
                                          compact::DecodeBudget* budget) {
    auto loaded = load_blocks_in_range(IdBound::unbounded(), IdBound::unbounded());
    if (!loaded.has_value()) return loaded;
    auto inner = parts_->inner.lock();
    // Every block decodes before the first visit: a damaged one fails the whole walk.
    for (auto& [key, slot] : inner->loaded_blocks) {
        // A budget from the caller is spent across all blocks together; without one, each block
        // gets its own.
        auto parsed = parse_slot(slot, budget);
        if (!parsed.has_value()) return parsed;
    }
    for (auto& [key, slot] : inner->loaded_blocks) {
        // The visitor runs while the inner lock is held, so it must not call store methods that
        // take that lock.
        for (const CrdtChange& c : slot->changes()) visitor(c);
    }
    return {};
}

// Gives the parts of the change's ops that fall in the range from `start` up to but not including
// `end`. The results point at ops inside `change`, which therefore has to outlive them.
std::vector<ContextOp> ChangeStore::ops_in_range(const CrdtChange& change, std::int64_t start, std::int64_t end) {
    std::vector<ContextOp> out;
    // A change's ops follow one another by counter: the search starts at the op
    // holding `start`, so a narrow range of a large change costs only its own ops.
    auto first = std::upper_bound(change.ops.begin(), change.ops.end(), start,
                                  [](std::int64_t at, const CrdtOp& op) { return at < op.counter; });
    if (first != change.ops.begin()) --first;
    for (auto it = first; it != change.ops.end(); ++it) {
        const CrdtOp& op = *it;
        const std::int64_t c = op.counter;
        if (c >= end) break;
        const std::int64_t n = op.atom_len();
        // Offsets count from the op's own start and are clamped to its length. An op at counter 10
        // with 5 atoms and a range of 12 to 14 gives 2 and 4; an op wholly before the range gives
        // equal offsets and is skipped.
        const std::int64_t from = std::min(std::max<std::int64_t>(start - c, 0), n);
        const std::int64_t to = std::min(std::max<std::int64_t>(end - c, 0), n);
        if (from == to) continue;
        // This is the lamport of the op's first atom, not of the trimmed part: in a change at
        // counter 8 and lamport 100, an op at counter 10 gets 102.
        const auto lamport = static_cast<Lamport>(change.lamport + static_cast<Lamport>(c - change.id.counter));
        out.emplace_back(&op, change.id.peer, change.timestamp, lamport, static_cast<std::uint64_t>(from),
                         static_cast<std::uint64_t>(to));
    }
    return out;
}

Result<OpsInSpan> ChangeStore::ops_in_span(const IdSpan& span) {
    OpsInSpan out;
    auto runs = changes_in_span(span);
    if (!runs.has_value()) return fail(runs.error());
    // The runs travel with the result because they keep alive the blocks that the ops point into.
    out.runs = std::move(*runs);
    for (const ChangeRun& run : out.runs) {
        for (std::size_t i = run.first; i < run.end; ++i) {
            auto ops = ops_in_range(run.block->changes()[i], span.counter.start, span.counter.end);
            for (auto& op : ops) out.ops.push_back(std::move(op));
        }
    }
    return out;
}

Result<std::optional<std::vector<BlockDagNode>>> ChangeStore::dag_nodes_of_block_containing(ID id) {
    using Nodes = std::optional<std::vector<BlockDagNode>>;
    // Both bounds name the same ID, so this loads the block starting there or, failing that, the
    // one before it that may hold it.
    auto loaded = load_blocks_in_range(IdBound::included(id), IdBound::included(id));
    if (!loaded.has_value()) return fail(loaded.error());
    auto inner = parts_->inner.lock();
    auto it = last_at_or_before(inner->loaded_blocks, id);
    if (it == inner->loaded_blocks.end()) return Nodes();
    const ChangeBlock& b = *it->second;
    if (b.peer() != id.peer || id.counter < b.counter_range().start || id.counter >= b.counter_range().end) {
        return Nodes();
    }
    if (b.is_parsed()) return Nodes(merge_dag_nodes(block_dag_nodes(b.changes())));
    // An undecoded block is answered from its header, which saves decoding its ops.
    return Nodes(merge_dag_nodes(block_dag_nodes(*b.bytes()->header())));
}

Result<std::optional<std::vector<BlockDagNode>>> ChangeStore::dag_nodes_of_last_block(PeerID peer) {
    using Nodes = std::optional<std::vector<BlockDagNode>>;
    auto loaded = load_block_at_or_before(ID{peer, kMaxCounter});
    if (!loaded.has_value()) return fail(loaded.error());
    auto inner = parts_->inner.lock();
    // The map may hold a later block than the table does, so the last one is looked up here
    // instead of using the block just loaded.
    auto it = last_at_or_before(inner->loaded_blocks, ID{peer, kMaxCounter});
    if (it == inner->loaded_blocks.end() || it->second->peer() != peer) return Nodes();
    const ChangeBlock& b = *it->second;
    if (b.is_parsed()) return Nodes(merge_dag_nodes(block_dag_nodes(b.changes())));
    return Nodes(merge_dag_nodes(block_dag_nodes(*b.bytes()->header())));
}

// Succeeds without loading anything if the peer has no stored block that early, so callers have to
// look in the map afterwards.
Result<void> ChangeStore::load_block_at_or_before(ID id) {
    auto inner = parts_->inner.lock();
    auto kv = parts_->kv.lock();
    auto stored = stored_at_or_before(*kv, id);
    if (!stored.has_value()) return fail(stored.error());
    if (!stored->has_value() || (*stored)->first.peer != id.peer) return {};
    const auto& [key, bytes] = **stored;
    // A block already in memory may be newer than its stored bytes and must not be replaced.
    if (inner->loaded_blocks.contains(key)) return {};
    auto b = open_stored(*kv, parts_->stored_vv, key, bytes);
    if (!b.has_value()) return fail(b.error());
    inner->loaded_blocks.emplace(key, std::move(*b));
    return {};
}

Result<void> ChangeStore::load_block_before(ID id) {
    if (id.counter <= 0) return {};
    const ID prev{id.peer, id.counter - 1};
    {
        auto inner = parts_->inner.lock();
        auto it = last_at_or_before(inner->loaded_blocks, prev);
        if (it != inner->loaded_blocks.end() && it->second->peer() == id.peer &&
            it->second->counter_range().end > prev.counter) {
            return {};
        }
    }
    return load_block_at_or_before(prev);
}

// Brings the stored blocks that overlap the range into the map. Keys name only the first counter
// of a block: with blocks at 10 and 15 and a start of 12, the scan sees 15 but misses the block at
// 10. `expected_first` remembers the 12, and unless a key matches it exactly, the block before is
// loaded as well.
Result<void> ChangeStore::load_blocks_in_range(IdBound start, IdBound end) {
    std::optional<ID> expected_first;
    if (start.kind == IdBound::Kind::Included) expected_first = start.id;
    if (start.kind == IdBound::Kind::Excluded) {
        // Kept at the largest counter, since adding one there would overflow.
        expected_first = ID{start.id.peer, start.id.counter == kMaxCounter ? kMaxCounter : start.id.counter + 1};
    }
    auto to_bound = [](const IdBound& b) {
        switch (b.kind) {
            case IdBound::Kind::Included: return Bound::included(block_key(b.id).span());
            case IdBound::Kind::Excluded: return Bound::excluded(block_key(b.id).span());
            default: return Bound::unbounded();
        }
    };
    {
        auto inner = parts_->inner.lock();
        auto kv = parts_->kv.lock();
        // An empty range: nothing to scan.
        const bool empty_range = start.kind != IdBound::Kind::Unbounded && end.kind != IdBound::Kind::Unbounded &&
                                 (end.id < start.id || (end.id == start.id && (start.kind == IdBound::Kind::Excluded ||
                                                                              end.kind == IdBound::Kind::Excluded)));
        if (!empty_range) {
            auto scan = kv->scan(to_bound(start), to_bound(end));
            if (!scan.has_value()) return fail(scan.error());
            while (true) {
                auto e = (*scan)->next();
                if (!e.has_value()) return fail(e.error());
                if (!e->has_value()) break;
                if (!is_block_key((*e)->first.span())) continue;
                const ID key = key_to_id((*e)->first.span());
                if (expected_first.has_value() && key == *expected_first) expected_first.reset();
                if (inner->loaded_blocks.contains(key)) continue;
                auto b = open_stored(*kv, parts_->stored_vv, key, (*e)->second);
                if (!b.has_value()) return fail(b.error());
                inner->loaded_blocks.emplace(key, std::move(*b));
            }
        }
    }
    // Comes after the scope above because it takes the same locks.
    if (expected_first.has_value()) return load_block_at_or_before(*expected_first);
    return {};
}

// Hands out the blocks in key order without changing them. Missing bytes are encoded into a
// temporary, so a visitor must copy what it wants to keep after its call returns.
void ChangeStore::write_loaded_blocks(const std::function<void(ID, ByteSpan)>& visitor) const {
    auto inner = parts_->inner.lock();
    for (auto& [key, slot] : inner->loaded_blocks) {
        if (const BlockBytes* b = slot->bytes()) {
            visitor(key, b->bytes().span());
        } else {
            const ByteVec fresh = encode_change_block(slot->changes(), *arena_);
            visitor(key, ByteSpan(fresh.data(), fresh.size()));
        }
    }
}

void ChangeStore::forget_decoded_stored_blocks() {
    auto inner = parts_->inner.lock();
    for (auto& [key, slot] : inner->loaded_blocks) {
        // Only blocks that also have bytes may lose their decoded changes; for a block without
        // bytes the changes are the only copy.
        if (slot->content() == ChangeBlockContent::ParsedAndEncoded) exclusive(slot).forget_parsed();
    }
}

// Unlike write_loaded_blocks, this keeps the bytes it makes and drops the decoded changes, so the
// loaded blocks it has passed are left in encoded form.
void ChangeStore::for_each_loaded_block(const std::function<void(ID, const BlockBytes&)>& visitor) {
    auto inner = parts_->inner.lock();
    for (auto& [key, slot] : inner->loaded_blocks) {
        if (slot->content() != ChangeBlockContent::Encoded) exclusive(slot).encoded_bytes(*arena_);
        visitor(key, *slot->bytes());
    }
}

VersionVector ChangeStore::start_vv() const { return parts_->inner.lock()->start_vv.to_version_vector(); }
Frontiers ChangeStore::start_frontiers() const { return parts_->inner.lock()->start_frontiers; }
VersionVector ChangeStore::stored_vv() const { return *parts_->stored_vv.lock(); }
std::size_t ChangeStore::loaded_block_count() const { return parts_->inner.lock()->loaded_blocks.size(); }

// Looks in memory only and needs the exact first ID of the block; null means it is not loaded,
// though the table may have it.
SharedBlock ChangeStore::loaded_block(ID key) const {
    auto inner = parts_->inner.lock();
    auto it = inner->loaded_blocks.find(key);
    return it == inner->loaded_blocks.end() ? nullptr : it->second;
}

// Lists the raw table, including entries that are not blocks. A scan error is not reported: the
// list then holds what was read before it.
std::vector<std::pair<ByteVec, SharedBytes>> ChangeStore::kv_entries() const {
    auto kv = parts_->kv.lock();
    std::vector<std::pair<ByteVec, SharedBytes>> out;
    auto scan = kv->scan(Bound::unbounded(), Bound::unbounded());
    if (!scan.has_value()) return out;
    while (true) {
        auto e = (*scan)->next();
        if (!e.has_value() || !e->has_value()) break;
        out.emplace_back((*e)->first.to_vec(), (*e)->second);
    }
    return out;
}

// Writes to the table alone. The stored vector stays as it was, so a last block put here opens
// only if its end agrees with that vector.
void ChangeStore::kv_set_for_test(ByteSpan key, SharedBytes value) { parts_->kv.lock()->set(key, std::move(value)); }

// --- decoder support ---

bool trim_change_before(Counter bound, CrdtChange& change) {
    // False means the change ends at or before the bound and is left untouched. A change with
    // counters 5 to 9 and a bound of 7 is cut by two atoms and keeps 7 to 9.
    const std::int64_t c = change.id.counter;
    const std::int64_t end = c + static_cast<std::int64_t>(change.atom_len());
    if (c >= bound) return true;
    if (end <= bound) return false;
    change = change.slice(static_cast<std::uint64_t>(bound - c), change.atom_len());
    return true;
}

void collect_changes_after(const VersionVector& vv, std::vector<CrdtChange>& out, const CrdtChange& change) {
    // `v` is the first counter the vector lacks. For a change with counters 5 to 9, v of 5 or less
    // copies it whole, v of 7 copies 7 to 9, and v of 10 or more adds nothing.
    const std::int64_t v = vv.get(change.id.peer);
    const std::int64_t c = change.id.counter;
    const auto len = static_cast<std::int64_t>(change.atom_len());
    if (c >= v) {
        out.push_back(change);
    } else if (c + len > v) {
        out.push_back(change.slice(static_cast<std::uint64_t>(v - c), change.atom_len()));
    }
}

}  // namespace vesk
