/*
 * Keeps key-value pairs in an in-memory table laid over a list of sorted tables, the last of them
 * the newest. Writes go to the in-memory table alone, and an empty value in any layer marks a
 * removed key. Reads ask the in-memory table first, then the tables from newest to oldest, and
 * stop at the first that knows the key; scans merge the layers with the same precedence.
 * export_all() folds the layers into one table that takes their place, and import_all_checked()
 * puts a table on top of the others.
 */
#include "vesk/history/kv/mem_store.hpp"

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Joins the in-memory range [lo_, hi_) with the merged tables. Both directions shrink the same
// range, so forward and backward steps may be mixed. It keeps iterators into the store's
// mem_table_, so it must not be used after the store is gone or after an export_all() that clears
// that table.
class MemScan final : public KvScan {
public:
    MemScan(MemKvStore::MemTable::const_iterator lo, MemKvStore::MemTable::const_iterator hi,
            std::optional<MergeIterator> merge, bool keep_empty)
        : lo_(lo), hi_(hi), merge_(std::move(merge)), keep_empty_(keep_empty) {}

    KvStep next() override {
        while (true) {
            const KvEntry* table = nullptr;
            if (merge_.has_value()) {
                auto t = merge_->peek_front();
                if (!t.has_value()) return fail(t.error());
                table = *t;
            }
            bool has_mem = lo_ != hi_;
            if (!has_mem && table == nullptr) return std::optional<KvEntry>();
            KvEntry entry;
            if (has_mem && (table == nullptr || lo_->first <= table->first)) {
                // The in-memory entry is the newer one, so the table's copy of the key is taken
                // and thrown away. The keys are compared before that call because it ends the life
                // of what table points at.
                if (table != nullptr && lo_->first == table->first) {
                    auto dropped = merge_->next();
                    if (!dropped.has_value()) return fail(dropped.error());
                }
                entry = KvEntry(lo_->first, lo_->second);
                ++lo_;
            } else {
                auto t = merge_->next();
                if (!t.has_value()) return fail(t.error());
                entry = std::move(**t);
            }
            // The removed key was needed up to here to hide older values; only now can it be left
            // out.
            if (entry.second.empty() && !keep_empty_) continue;
            return std::optional<KvEntry>(std::move(entry));
        }
    }

    KvStep next_back() override {
        while (true) {
            const KvEntry* table = nullptr;
            if (merge_.has_value()) {
                auto t = merge_->peek_back();
                if (!t.has_value()) return fail(t.error());
                table = *t;
            }
            bool has_mem = lo_ != hi_;
            if (!has_mem && table == nullptr) return std::optional<KvEntry>();
            KvEntry entry;
            // Only step back from the end when the in-memory range is not empty.
            auto last = has_mem ? std::prev(hi_) : hi_;
            if (has_mem && (table == nullptr || last->first >= table->first)) {
                if (table != nullptr && last->first == table->first) {
                    auto dropped = merge_->next_back();
                    if (!dropped.has_value()) return fail(dropped.error());
                }
                entry = KvEntry(last->first, last->second);
                // hi_ is exclusive, so moving it onto the entry just taken removes that entry for
                // both directions.
                hi_ = last;
            } else {
                auto t = merge_->next_back();
                if (!t.has_value()) return fail(t.error());
                entry = std::move(**t);
            }
            if (entry.second.empty() && !keep_empty_) continue;
            return std::optional<KvEntry>(std::move(entry));
        }
    }

private:
    MemKvStore::MemTable::const_iterator lo_;
    MemKvStore::MemTable::const_iterator hi_;
    std::optional<MergeIterator> merge_;
    bool keep_empty_;
};

std::string debug_bytes(const SharedBytes& b) { return fmt::format("[{}]", fmt::join(b.span(), ", ")); }

}  // namespace

std::string MemKvStore::debug() const {
    std::string mem;
    for (const auto& [k, v] : mem_table_) {
        if (!mem.empty()) mem += ", ";
        mem += debug_bytes(k) + ": " + debug_bytes(v);
    }
    std::string tables;
    for (const auto& t : ss_table_) {
        if (!tables.empty()) tables += ", ";
        tables += fmt::format("SsTable {{ blocks: {}, bytes: {} }}", t->block_count(), t->export_all().size());
    }
    return fmt::format(
        "MemKvStore {{ mem_table: {{{}}}, ss_table: [{}], block_size: {}, compression_type: {}, should_encode_none: {} }}",
        mem, tables, block_size_, to_string(compression_type_), should_encode_none_);
}

Result<std::optional<SharedBytes>> MemKvStore::get(ByteSpan key) const {
    auto it = mem_table_.find(key);
    if (it != mem_table_.end()) {
        if (it->second.empty()) return std::optional<SharedBytes>();
        return std::optional<SharedBytes>(it->second);
    }
    for (auto t = ss_table_.rbegin(); t != ss_table_.rend(); ++t) {
        const SsTable& table = **t;
        // An empty table has no first or last key, so the block count is tested before them.
        if (table.block_count() == 0 || SharedBytes::compare(key, table.first_key()) < 0 ||
            SharedBytes::compare(key, table.last_key()) > 0) {
            continue;
        }
        auto v = table.get(key);
        if (!v.has_value()) return fail(v.error());
        if (v->has_value()) {
            // An empty value in a newer table is a removal and ends the search, even if an older
            // table still holds a value.
            if ((*v)->empty()) return std::optional<SharedBytes>();
            return *v;
        }
    }
    return std::optional<SharedBytes>();
}

// Leaves the tables as they are: the new value only hides theirs. Passing an empty value has the
// effect of a removal.
void MemKvStore::set(ByteSpan key, SharedBytes value) {
    auto it = mem_table_.find(key);
    if (it != mem_table_.end()) {
        it->second = std::move(value);
    } else {
        mem_table_.emplace(SharedBytes::copy_of(key), std::move(value));
    }
}

// An absent expected means the key must not exist. An expected empty span matches nothing, since
// get() reports empty values as absent.
Result<bool> MemKvStore::compare_and_swap(ByteSpan key, std::optional<ByteSpan> expected, SharedBytes value) {
    auto current = get(key);
    if (!current.has_value()) return fail(current.error());
    bool same = current->has_value() == expected.has_value() &&
                (!expected.has_value() || SharedBytes::equal(**current, *expected));
    if (!same) return false;
    set(key, std::move(value));
    return true;
}

// Writes an empty value instead of erasing, because a table below may still hold the key and would
// show it again. Returns the value from before, absent if there was none.
Result<std::optional<SharedBytes>> MemKvStore::remove(ByteSpan key) {
    auto current = get(key);
    if (!current.has_value()) return fail(current.error());
    set(key, SharedBytes());
    return current;
}

Result<bool> MemKvStore::contains_key(ByteSpan key) const {
    auto it = mem_table_.find(key);
    if (it != mem_table_.end()) return !it->second.empty();
    // Asks for the value and not just for the key, since a key held with an empty value records a
    // removal.
    for (auto t = ss_table_.rbegin(); t != ss_table_.rend(); ++t) {
        auto v = (*t)->get(key);
        if (!v.has_value()) return fail(v.error());
        if (v->has_value()) return !(*v)->empty();
    }
    return false;
}

Result<std::unique_ptr<KvScan>> MemKvStore::scan(const Bound& start, const Bound& end) const {
    return scan_raw(start, end, false);
}

// The last argument turns off cache filling, so one pass over the store does not push out blocks
// that other reads use.
Result<std::unique_ptr<KvScan>> MemKvStore::scan_once(const Bound& start, const Bound& end) const {
    return scan_raw(start, end, false, false);
}

Result<std::unique_ptr<KvScan>> MemKvStore::scan_raw(const Bound& start, const Bound& end, bool keep_empty,
                                                     bool fill_cache) const {
    // A reversed range, or an equal one with both ends excluded, could place lo after hi, and a
    // walk that waits to meet hi would run past it. Equal keys are fine otherwise: b to b gives
    // just b with both ends included and nothing with one end excluded.
    if (start.kind != Bound::Kind::Unbounded && end.kind != Bound::Kind::Unbounded) {
        auto c = SharedBytes::compare(start.key, end.key);
        VESK_CHECK(c <= 0, "range start is greater than range end");
        VESK_CHECK(!(c == 0 && start.kind == Bound::Kind::Excluded && end.kind == Bound::Kind::Excluded),
                   "range start and end are equal and excluded");
    }
    // Both bounds become a half-open range. With keys a, b, c, a start that excludes a and an end
    // that includes b put lo at b and hi at c, so only b is visited.
    auto lo = start.kind == Bound::Kind::Unbounded  ? mem_table_.begin()
              : start.kind == Bound::Kind::Included ? mem_table_.lower_bound(start.key.span())
                                                    : mem_table_.upper_bound(start.key.span());
    auto hi = end.kind == Bound::Kind::Unbounded  ? mem_table_.end()
              : end.kind == Bound::Kind::Included ? mem_table_.upper_bound(end.key.span())
                                                  : mem_table_.lower_bound(end.key.span());
    std::optional<MergeIterator> merge;
    if (!ss_table_.empty()) {
        std::vector<SsTableIter> iters;
        iters.reserve(ss_table_.size());
        // Newest first, as MergeIterator settles ties in favour of the earlier source.
        for (auto t = ss_table_.rbegin(); t != ss_table_.rend(); ++t) {
            auto it = SsTableIter::create(*t, start, end, fill_cache);
            if (!it.has_value()) return fail(it.error());
            iters.push_back(std::move(*it));
        }
        merge.emplace(std::move(iters));
    }
    return std::unique_ptr<KvScan>(std::make_unique<MemScan>(lo, hi, std::move(merge), keep_empty));
}

// Counts by a full scan, since keys overwritten or removed in a newer layer would make a sum over
// the layers wrong. The cost grows with the whole store.
Result<std::size_t> MemKvStore::len() const {
    auto s = scan(Bound::unbounded(), Bound::unbounded());
    if (!s.has_value()) return fail(s.error());
    std::size_t n = 0;
    while (true) {
        auto e = (*s)->next();
        if (!e.has_value()) return fail(e.error());
        if (!e->has_value()) return n;
        ++n;
    }
}

// Adds up the bytes of every layer, so a key present in several layers counts in each, and a
// removed key still counts.
std::uint64_t MemKvStore::size() const {
    std::uint64_t total = 0;
    for (const auto& [k, v] : mem_table_) total += k.size() + v.size();
    for (const auto& t : ss_table_) total += t->export_all().size();
    return total;
}

// Needs exactly one table in the store. The result collects in the builder and the returned bytes
// are empty, so only success or failure matters to the caller.
Result<SharedBytes> MemKvStore::export_merged_one_table(SsTableBuilder& builder) const {
    const SsTable& table = *ss_table_.front();
    auto m = mem_table_.begin();
    const auto m_end = mem_table_.end();
    const std::size_t n = table.block_count();
    auto add_mem = [&]() -> Result<bool> {
        auto ok = builder.add(m->first, m->second);
        ++m;
        return ok;
    };
    // The table's grouping is a function of its entries, so a block whose entries and
    // following entry stay as they were, reached where the new grouping starts a block,
    // comes out the same: it keeps its stored bytes and is not even decoded. Elsewhere
    // the entries are grouped again until a new block ends where a stored one did.
    for (std::size_t i = 0; i < n; ++i) {
        const BlockMeta& meta = table.meta()[i];
        while (m != m_end && SharedBytes::compare(m->first, meta.first_key) < 0) {
            auto ok = add_mem();
            if (!ok.has_value()) return fail(ok.error());
        }
        const bool untouched = m == m_end || SharedBytes::compare(m->first, meta.end_key()) > 0;
        // The entry after a block can decide where the block ends, so it must be unchanged too.
        // With blocks a..d and f..k, an in-memory key e leaves a..d untouched but might join it,
        // so a..d is grouped again; with g instead, a..d can be copied and only f..k is decoded. A
        // large block stands alone and is spared this test.
        const bool next_kept =
            m == m_end || (i + 1 < n && SharedBytes::compare(m->first, table.meta()[i + 1].first_key) > 0);
        if (untouched && (meta.is_large || next_kept) && builder.keeps_stored(meta)) {
            auto ok = builder.add_stored(meta, table.stored_block(i));
            if (!ok.has_value()) return fail(ok.error());
            continue;
        }
        auto b = table.read_block(i);
        if (!b.has_value()) return fail(b.error());
        const Block& block = **b;
        std::size_t j = 0;
        while (j < block.len()) {
            if (m != m_end && block.compare_key_at(j, m->first) >= 0) {
                // Stepping over the replaced table entry comes first, because add_mem() moves m
                // on. Block entries b, d with in-memory c, d give b, c and then the in-memory d.
                if (block.compare_key_at(j, m->first) == 0) ++j;
                auto ok = add_mem();
                if (!ok.has_value()) return fail(ok.error());
            } else {
                auto ok = builder.add(block.key_at(j), block.value_at(j));
                if (!ok.has_value()) return fail(ok.error());
                ++j;
            }
        }
    }
    while (m != m_end) {
        auto ok = add_mem();
        if (!ok.has_value()) return fail(ok.error());
    }
    return SharedBytes();
}

Result<SharedBytes> MemKvStore::export_all() {
    stats_ = KvExportStats{};
    // One table with no writes over it: its own bytes are the export, and the stats keep their
    // reset values.
    if (mem_table_.empty() && ss_table_.size() == 1) return ss_table_.front()->export_all();
    SsTableBuilder builder(block_size_, compression_type_, should_encode_none_);
    builder.set_compression_level(compression_level_);
    builder.set_favor_decode_speed(favor_decode_speed_);
    if (ss_table_.size() == 1) {
        auto ok = export_merged_one_table(builder);
        if (!ok.has_value()) return fail(ok.error());
    } else {
        // Removed keys are passed on too; the builder keeps or drops them by should_encode_none_.
        auto s = scan_raw(Bound::unbounded(), Bound::unbounded(), true);
        if (!s.has_value()) return fail(s.error());
        while (true) {
            auto e = (*s)->next();
            if (!e.has_value()) return fail(e.error());
            if (!e->has_value()) break;
            auto ok = builder.add((*e)->first, (*e)->second);
            if (!ok.has_value()) return fail(ok.error());
        }
    }
    if (builder.is_empty()) return SharedBytes();
    std::uint64_t encoded_before_build = builder.blocks_encoded();
    std::uint64_t reused = builder.blocks_reused();
    (void)encoded_before_build;
    auto built = std::move(builder).build();
    if (!built.has_value()) return fail(built.error());
    stats_.blocks_reused = reused;
    // A block was either copied or encoded, so 10 blocks with 8 reused means 2 encoded.
    stats_.blocks_encoded = built->block_count() - reused;
    stats_.rebuilt = true;
    // The bytes are taken before the table is moved into the list. The failing returns all lie
    // above this point, so a failed export leaves both layers as they were.
    SharedBytes bytes = built->export_all();
    built->set_release_read_blocks(release_read_blocks_);
    ss_table_.clear();
    ss_table_.push_back(std::make_shared<const SsTable>(std::move(*built)));
    mem_table_.clear();
    return bytes;
}

Result<bool> MemKvStore::import_all_checked(SharedBytes bytes) {
    if (bytes.empty()) return true;
    // The false skips the checksums of the single blocks, so import does not go through the block
    // data; the list of metas is still checked.
    auto table = SsTable::import_all(std::move(bytes), false);
    if (!table.has_value()) return fail(table.error());
    table->set_release_read_blocks(release_read_blocks_);
    // Goes on top of the earlier tables but stays below mem_table_, whose entries keep winning.
    ss_table_.push_back(std::make_shared<const SsTable>(std::move(*table)));
    return true;
}

std::shared_ptr<KvStore> MemKvStore::clone_store() const {
    auto copy = std::make_shared<MemKvStore>(block_size_, compression_type_, should_encode_none_);
    copy->set_compression_level(compression_level_);
    copy->set_favor_decode_speed(favor_decode_speed_);
    copy->set_release_read_blocks(release_read_blocks_);
    copy->mem_table_ = mem_table_;
    // Each copied table gets its own block cache and counters, so reads in one store do not
    // disturb the other's.
    for (const auto& t : ss_table_) copy->ss_table_.push_back(std::make_shared<const SsTable>(t->with_fresh_cache()));
    return copy;
}

}  // namespace vesk
