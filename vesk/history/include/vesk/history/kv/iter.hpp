#pragma once
// Double-ended iteration over sorted tables: range bounds, the table iterator (blocks
// read on demand through the table's cache) and the merge of several tables, the newest
// winning among equal keys. Steps return errors: a stored block can turn out malformed.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/history/kv/block.hpp"
#include "vesk/history/kv/compress.hpp"
#include "vesk/history/kv/shared_bytes.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

class SsTable;

struct Bound {
    enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
    Kind kind = Kind::Unbounded;
    SharedBytes key;

    static Bound included(ByteSpan k) { return Bound{Kind::Included, SharedBytes::copy_of(k)}; }
    static Bound excluded(ByteSpan k) { return Bound{Kind::Excluded, SharedBytes::copy_of(k)}; }
    static Bound unbounded() { return Bound{}; }
};

using KvEntry = std::pair<SharedBytes, SharedBytes>;
using KvStep = Result<std::optional<KvEntry>>;

// Entries of one table within bounds; positions are (block, entry), the back inclusive.
class SsTableIter {
public:
    // Seeks both ends; a block that cannot be read fails here. Without `fill_cache` the
    // blocks the walk decodes are not kept in the table's cache.
    static Result<SsTableIter> create(std::shared_ptr<const SsTable> table, const Bound& start, const Bound& end,
                                      bool fill_cache = true);
    KvStep next();
    KvStep next_back();

private:
    SsTableIter() = default;
    struct Pos {
        std::int64_t block = 0;
        std::int64_t entry = 0;
        auto operator<=>(const Pos&) const = default;
    };
    // The back's entry after a step back into a block not read yet: its last one.
    static constexpr std::int64_t kLastEntry = INT64_MAX;

    Result<BlockRef> block(std::int64_t i);
    bool done() const noexcept { return front_ > back_; }

    std::shared_ptr<const SsTable> table_;
    Pos front_;
    Pos back_;
    BlockRef front_block_;
    BlockRef back_block_;
    Decompressor decompressor_;  // one for every block the walk reads
    bool fill_cache_ = true;
};

// Several table iterators, newest first; among equal keys the newest one's entry is
// taken and the others are dropped.
class MergeIterator {
public:
    explicit MergeIterator(std::vector<SsTableIter> iters);
    KvStep next();
    KvStep next_back();

    // Peeks without consuming (used by the store's combined scan).
    Result<const KvEntry*> peek_front();
    Result<const KvEntry*> peek_back();

private:
    struct Source {
        SsTableIter iter;
        std::optional<KvEntry> front;
        std::optional<KvEntry> back;
        bool exhausted = false;
    };
    Result<const KvEntry*> source_front(Source& s);
    Result<const KvEntry*> source_back(Source& s);
    Result<std::optional<std::size_t>> pick(bool forward);

    std::vector<Source> sources_;
};

}  // namespace vesk
