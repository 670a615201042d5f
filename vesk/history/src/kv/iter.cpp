/*
 * Walks the entries of one sorted table, or of several merged, from both ends towards the middle.
 * SsTableIter keeps a front and a back position, each with the decoded block it stands in, and
 * create() turns key bounds into those positions. MergeIterator takes one SsTableIter per table,
 * newest first, and buffers at most one entry at each end of each source. Its pick() finds the
 * source with the smallest or largest buffered key and drops that key from older tables; the peek
 * and next methods build on that choice.
 */
#include "vesk/history/kv/iter.hpp"

#include "vesk/history/kv/sstable.hpp"

namespace vesk {

// Looks in the two held blocks first, so both ends working in one block share a single decode,
// even when fill_cache_ keeps it out of the table's cache.
Result<BlockRef> SsTableIter::block(std::int64_t i) {
    if (front_block_ && front_.block == i) return front_block_;
    if (back_block_ && back_.block == i) return back_block_;
    return table_->read_block(static_cast<std::size_t>(i), decompressor_, fill_cache_);
}

Result<SsTableIter> SsTableIter::create(std::shared_ptr<const SsTable> table, const Bound& start, const Bound& end,
                                        bool fill_cache) {
    SsTableIter it;
    it.table_ = std::move(table);
    it.fill_cache_ = fill_cache;
    const SsTable& t = *it.table_;
    auto n = static_cast<std::int64_t>(t.block_count());
    if (n == 0) {
        it.front_ = {0, 0};
        it.back_ = {-1, 0};
        return it;
    }
    // Front: the first entry ≥ the bound (> for an excluded bound).
    if (start.kind == Bound::Kind::Unbounded) {
        it.front_ = {0, 0};
    } else {
        // This is the last block that starts at or before the key, so the wanted entry is in it or
        // is the first of the next block. With blocks b..d and g..k and a start of e, the loop
        // runs off block 0 and the front becomes {1, 0}, which is g.
        auto bi = static_cast<std::int64_t>(t.locate_block(start.key));
        auto b = it.block(bi);
        if (!b.has_value()) return fail(b.error());
        std::int64_t e = 0;
        auto len = static_cast<std::int64_t>((*b)->len());
        while (e < len) {
            auto c = (*b)->compare_key_at(static_cast<std::size_t>(e), start.key);
            if (c > 0 || (c == 0 && start.kind == Bound::Kind::Included)) break;
            ++e;
        }
        it.front_ = e < len ? Pos{bi, e} : Pos{bi + 1, 0};
        // Held, so a walk that leaves blocks out of the cache does not decode it twice.
        if (e < len) it.front_block_ = std::move(*b);
    }
    // Back: the last entry ≤ the bound (< for an excluded bound).
    if (end.kind == Bound::Kind::Unbounded) {
        // Only the decoded block knows its entry count, so even an open end reads the last block
        // now and can fail here.
        auto b = it.block(n - 1);
        if (!b.has_value()) return fail(b.error());
        it.back_ = {n - 1, static_cast<std::int64_t>((*b)->len()) - 1};
        it.back_block_ = std::move(*b);
    } else {
        std::int64_t bi = n - 1;
        for (std::int64_t i = 0; i < n; ++i) {
            // The first block whose end key is greater than the bound.
            std::int64_t lo = 0, hi = n;
            while (lo < hi) {
                std::int64_t mid = lo + (hi - lo) / 2;
                if (SharedBytes::compare(t.meta()[static_cast<std::size_t>(mid)].end_key(), end.key) <= 0) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
            bi = lo < n ? lo : n - 1;
            break;
        }
        // A bound equal to a block's end key, or in the gap after it, makes the search pick the
        // following block, so this loop steps back until an entry qualifies. With end keys d and k
        // and an included bound of d, block 1 is searched in vain and block 0 then yields its last
        // entry.
        while (bi >= 0) {
            auto b = it.block(bi);
            if (!b.has_value()) return fail(b.error());
            auto e = static_cast<std::int64_t>((*b)->len()) - 1;
            while (e >= 0) {
                auto c = (*b)->compare_key_at(static_cast<std::size_t>(e), end.key);
                if (c < 0 || (c == 0 && end.kind == Bound::Kind::Included)) break;
                --e;
            }
            if (e >= 0) {
                it.back_ = {bi, e};
                it.back_block_ = std::move(*b);
                break;
            }
            --bi;
        }
        if (bi < 0) it.back_ = {-1, 0};
    }
    return it;
}

// The position moves only after the block is in hand, so a failed read leaves the front where it
// was and the next call tries the same entry again.
KvStep SsTableIter::next() {
    if (done()) return std::optional<KvEntry>();
    auto b = block(front_.block);
    if (!b.has_value()) return fail(b.error());
    front_block_ = std::move(*b);
    auto e = static_cast<std::size_t>(front_.entry);
    KvEntry out{front_block_->key_at(e), front_block_->value_at(e)};
    if (front_.entry + 1 < static_cast<std::int64_t>(front_block_->len())) {
        ++front_.entry;
    } else {
        front_ = {front_.block + 1, 0};
        front_block_ = BlockRef();
    }
    return std::optional<KvEntry>(std::move(out));
}

KvStep SsTableIter::next_back() {
    if (done()) return std::optional<KvEntry>();
    auto b = block(back_.block);
    if (!b.has_value()) return fail(b.error());
    back_block_ = std::move(*b);
    // The previous step did not know this block's length and left kLastEntry. Now that the block
    // is decoded the real entry number goes in, and done() is asked again with it.
    if (back_.entry == kLastEntry) {
        back_.entry = static_cast<std::int64_t>(back_block_->len()) - 1;
        if (done()) return std::optional<KvEntry>();
    }
    auto e = static_cast<std::size_t>(back_.entry);
    KvEntry out{back_block_->key_at(e), back_block_->value_at(e)};
    if (back_.entry > 0) {
        --back_.entry;
    } else {
        // The block before is read when a step reaches it: a walk that stops at a
        // block's first entry (a lookup of the last key at or before a bound) reads
        // nothing more.
        back_block_ = BlockRef();
        back_ = {back_.block - 1, kLastEntry};
    }
    return std::optional<KvEntry>(std::move(out));
}

// --- merge ---

MergeIterator::MergeIterator(std::vector<SsTableIter> iters) {
    sources_.reserve(iters.size());
    for (auto& it : iters) sources_.push_back(Source{std::move(it), std::nullopt, std::nullopt, false});
}

// Fills the front slot from the iterator, or returns what an earlier peek left there. Once the
// iterator has run dry, an entry buffered at the other end is the only one left in this source, so
// it changes sides; without this a forward step after peek_back() would lose it. Null means the
// source is spent.
Result<const KvEntry*> MergeIterator::source_front(Source& s) {
    if (s.front.has_value()) return &*s.front;
    if (!s.exhausted) {
        auto e = s.iter.next();
        if (!e.has_value()) return fail(e.error());
        if (e->has_value()) {
            s.front = std::move(*e);
            return &*s.front;
        }
        s.exhausted = true;
    }
    if (s.back.has_value()) {
        s.front = std::move(s.back);
        s.back.reset();
        return &*s.front;
    }
    return static_cast<const KvEntry*>(nullptr);
}

Result<const KvEntry*> MergeIterator::source_back(Source& s) {
    if (s.back.has_value()) return &*s.back;
    if (!s.exhausted) {
        auto e = s.iter.next_back();
        if (!e.has_value()) return fail(e.error());
        if (e->has_value()) {
            s.back = std::move(*e);
            return &*s.back;
        }
        s.exhausted = true;
    }
    if (s.front.has_value()) {
        s.back = std::move(s.front);
        s.front.reset();
        return &*s.back;
    }
    return static_cast<const KvEntry*>(nullptr);
}

// Values are not looked at here: an entry with an empty value wins and hides older ones like any
// other. Repeating the call without taking the entry picks the same source again.
Result<std::optional<std::size_t>> MergeIterator::pick(bool forward) {
    if (sources_.size() == 1) {
        // One table (a store just imported): nothing to compare or drop, and no key to
        // copy for every entry of a whole-store scan.
        auto e = forward ? source_front(sources_.front()) : source_back(sources_.front());
        if (!e.has_value()) return fail(e.error());
        if (*e == nullptr) return std::optional<std::size_t>();
        return std::optional<std::size_t>(0);
    }
    std::optional<std::size_t> best;
    const KvEntry* best_entry = nullptr;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        auto e = forward ? source_front(sources_[i]) : source_back(sources_[i]);
        if (!e.has_value()) return fail(e.error());
        if (*e == nullptr) continue;
        auto c = best_entry == nullptr ? std::strong_ordering::less : SharedBytes::compare((*e)->first, best_entry->first);
        // Newest first: a later source replaces the best only when strictly better.
        if (forward ? c < 0 : (best_entry == nullptr || c > 0)) {
            best = i;
            best_entry = *e;
        }
    }
    if (!best.has_value()) return best;
    // Equal keys of older sources are dropped.
    SharedBytes key = best_entry->first;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (i == *best) continue;
        auto& s = sources_[i];
        auto& slot = forward ? s.front : s.back;
        // The emptied slot is refilled from its source at the next pick. With newest {b} and older
        // {b, c}, taking b forward leaves c as the next key, not a second b.
        if (slot.has_value() && slot->first == key) slot.reset();
    }
    return best;
}

// The pointer refers to the source's slot, so use it before the next call on the merge.
Result<const KvEntry*> MergeIterator::peek_front() {
    auto p = pick(true);
    if (!p.has_value()) return fail(p.error());
    if (!p->has_value()) return static_cast<const KvEntry*>(nullptr);
    return static_cast<const KvEntry*>(&*sources_[**p].front);
}

Result<const KvEntry*> MergeIterator::peek_back() {
    auto p = pick(false);
    if (!p.has_value()) return fail(p.error());
    if (!p->has_value()) return static_cast<const KvEntry*>(nullptr);
    return static_cast<const KvEntry*>(&*sources_[**p].back);
}

KvStep MergeIterator::next() {
    auto p = pick(true);
    if (!p.has_value()) return fail(p.error());
    if (!p->has_value()) return std::optional<KvEntry>();
    auto& slot = sources_[**p].front;
    std::optional<KvEntry> out = std::move(slot);
    // Moving from an optional leaves it engaged, so the slot is cleared by hand; otherwise
    // source_front() would hand out the moved-from entry again.
    slot.reset();
    return out;
}

KvStep MergeIterator::next_back() {
    auto p = pick(false);
    if (!p.has_value()) return fail(p.error());
    if (!p->has_value()) return std::optional<KvEntry>();
    auto& slot = sources_[**p].back;
    std::optional<KvEntry> out = std::move(slot);
    slot.reset();
    return out;
}

}  // namespace vesk
