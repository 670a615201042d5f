#pragma once
// Ordered indexes of the ops of map, movable-list and tree containers, so that a diff
// between arbitrary versions can ask "which write of this key (or element) was the last
// one visible at that version" with a walk from the top of one key's entries instead of
// a scan of the history. Entries name ops by id; values are read back from the change
// store for the one entry that answers. A shallow history seeds stored entries from the
// state its history starts at, read through a ShallowRootSource.
//
// Two parts, both absent until first needed: the checkout part (map key history with an
// interned key table; movable-list moves and sets) and the importing part (the tree ops
// of each tree container). Once a part exists, the op log records every new change into
// it. The cache lives in the op log behind its own lock; every query runs under it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/history/change/change.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/change/tree_op.hpp"
#include "vesk/history/diff_calc/map_key_history.hpp"
#include "vesk/history/diff_calc/shallow_root_source.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class ChangeStore;
class DocArena;

// Where an entry's value comes from: the op with this counter (its value lives in the
// change store), or a value stored with the entry (seeded from the shallow root, whose
// ops are gone; none = deleted).
using HistorySource = std::variant<Counter, std::shared_ptr<const std::optional<VeskValue>>>;

struct ElementMoveEntry {
    IdLp elem;
    Lamport lamport = 0;
    PeerID peer = 0;
    Counter counter = 0;
    bool seeded = false;  // from the shallow root: visible at every version
};

struct ElementSetEntry {
    IdLp elem;
    Lamport lamport = 0;
    PeerID peer = 0;
    HistorySource source;
};

struct ElementEntryKey {
    template <class E>
    bool operator()(const E& a, const E& b) const noexcept {
        if (a.elem.lamport != b.elem.lamport) return a.elem.lamport < b.elem.lamport;
        if (a.elem.peer != b.elem.peer) return a.elem.peer < b.elem.peer;
        if (a.lamport != b.lamport) return a.lamport < b.lamport;
        return a.peer < b.peer;
    }
};

// A map key's value at a version (none: deleted) with the stamp of the write.
struct MapEntryAt {
    std::optional<VeskValue> value;
    IdLp stamp;
};
using MapEntriesAt = std::map<InternalString, MapEntryAt>;

// A key of a map container whose newest visible write differs between two versions:
// the write and its value at each end (none: no write visible there).
struct MapKeyChange {
    InternalString key;
    std::optional<MapEntryAt> from;
    std::optional<MapEntryAt> to;
};

// The value of a movable-list element at a version and the write that gave it.
struct ElementValueAt {
    VeskValue value;
    IdLp value_id;
};

// The tree ops of one tree container by (lamport, peer), with each op's counter.
struct TreeOpHistory {
    std::map<IdLp, std::pair<Rc<TreeOp>, Counter>> ops;
};

class HistoryCache {
public:
    // What the cache reads to answer: the change store and arena of its op log, and
    // whether that log starts at a shallow root (then seeded entries are read from the
    // source).
    struct Reader {
        ChangeStore& store;
        const DocArena& arena;
        bool has_shallow_root = false;
    };

    // Whether any part exists (then the op log records every new change into it).
    bool has_data() const noexcept { return checkout_ != nullptr || importing_ != nullptr; }
    bool has_checkout_part() const noexcept { return checkout_ != nullptr; }
    bool has_importing_part() const noexcept { return importing_ != nullptr; }
    // Drops both parts; the next query refills them from the store.
    void clear() noexcept;

    // The state the history starts at, for histories that start at a shallow root.
    void set_shallow_root_source(std::shared_ptr<ShallowRootSource> source) { source_ = std::move(source); }
    const std::shared_ptr<ShallowRootSource>& shallow_root_source() const noexcept { return source_; }

    // Creates the absent parts and fills them from every stored change, then seeds them
    // from the shallow root. A failed fill leaves the parts absent.
    Result<void> ensure_all_caches(const Reader& reader);
    // Adds the ops of one change to the parts that exist and are selected. Content that
    // does not fit its container kind is DecodeDataCorruptionError (the ops before it
    // stay recorded: entries are idempotent).
    Result<void> record_change(const CrdtChange& change, bool for_checkout = true, bool for_importing = true);
    Result<void> record_map_op(ContainerIdx container, const ContextOp& op);
    // A Move or Set adds an entry; other list kinds nothing; other content is refused.
    Result<void> push_entry(const ContextOp& op);

    // Per key of the map container, the newest write visible at `vv`, with its value.
    // (The map queries put keys recorded since the last query into key order first.)
    Result<MapEntriesAt> map_entries_at(const Reader& reader, ContainerIdx container, const VersionVector& vv);
    // The keys of the map container whose newest visible write at `from` is not the
    // one at `to`, in key order; one walk of the container's entries, and values are
    // read only for those keys. Keys whose values are equal are the caller's to drop.
    Result<std::vector<MapKeyChange>> map_changes_between(const Reader& reader, ContainerIdx container,
                                                          const VersionVector& from, const VersionVector& to);
    // The same changes handed to `visit` one at a time, in key order, so that a large
    // diff is built without a list of them all first; stops at the first error.
    Result<void> visit_map_changes(const Reader& reader, ContainerIdx container, const VersionVector& from,
                                   const VersionVector& to, const std::function<Result<void>(MapKeyChange&&)>& visit);
    // The id of the last visible placement of the element with Lamport at most
    // `max_lamport`; without one, the element's own id when visible, else none.
    Result<std::optional<IdFull>> last_move_at(const Reader& reader, IdLp elem, const VersionVector& vv,
                                               Lamport max_lamport) const;
    // The element's value at `vv` and the write that gave it; without a visible set,
    // the value its creating insert put in the arena.
    Result<ElementValueAt> last_set_at(const Reader& reader, IdLp elem, const VersionVector& vv,
                                       Lamport max_lamport) const;
    // The text pieces of the shallow-root copy carrying ids of `span`, cut to it and
    // sorted by counter (an end anchor counts at its style's counter + 1).
    Result<std::vector<RichtextElement>> text_chunks_in(ContainerIdx text, const IdSpan& span) const;

    // --- inspection ---
    // The map writes recorded, over all containers (none without the checkout part).
    std::optional<std::size_t> map_write_count() const;
    const std::set<ElementMoveEntry, ElementEntryKey>* move_entries() const;
    const std::set<ElementSetEntry, ElementEntryKey>* set_entries() const;
    const TreeOpHistory* tree_history(ContainerIdx tree) const;
    std::optional<std::uint32_t> key_index(const InternalString& key) const;

private:
    struct CheckoutPart {
        std::vector<InternalString> keys;
        std::unordered_map<InternalString, std::uint32_t> key_index;
        std::unordered_map<ContainerIdx, MapKeyHistory> maps;
        std::set<ElementMoveEntry, ElementEntryKey> moves;
        std::set<ElementSetEntry, ElementEntryKey> sets;

        std::uint32_t intern(const InternalString& key);
    };
    struct ImportingPart {
        std::unordered_map<ContainerIdx, TreeOpHistory> trees;
    };

    Result<void> record_change_into(CheckoutPart* checkout, ImportingPart* importing, const CrdtChange& change);
    Result<void> seed(CheckoutPart* checkout, ImportingPart* importing);
    // The container's map writes with their keys in key order (none when it has none).
    MapKeyHistory* ordered_map(ContainerIdx container);

    std::unique_ptr<CheckoutPart> checkout_;
    std::unique_ptr<ImportingPart> importing_;
    std::shared_ptr<ShallowRootSource> source_;
};

}  // namespace vesk
