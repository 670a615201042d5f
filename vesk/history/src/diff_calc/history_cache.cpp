/*
 * Answers which write, move or set was in force at a given version, from indexes built out of the
 * op history. ensure_all_caches fills a checkout part (map writes, element moves and sets) and an
 * importing part (tree ops) from the stored changes, then adds the start state of a trimmed
 * history; the record methods and push_entry add later ops. Entries from ops hold a position
 * instead of a value, so a query picks the newest visible entry and reads its op from the store.
 * Map and element queries fail until the checkout part is built.
 */
#include "vesk/history/diff_calc/history_cache.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/store/change_store.hpp"

namespace vesk {
namespace {

// Also returned when a map or element query comes before the checkout part exists, so it doesn't
// always point to damaged data.
VeskError corruption() { return VeskError::of(VeskError::Kind::DecodeDataCorruptionError); }

Lamport op_lamport(const CrdtChange& change, const CrdtOp& op) {
    // Counter and lamport advance together inside a change: with the change at counter 10 and
    // lamport 50, the op at counter 13 has lamport 53.
    return static_cast<Lamport>(change.lamport + static_cast<Lamport>(op.counter - change.id.counter));
}

// The op holding `id` in a stored change, with the change (none when the store lacks it).
struct OpAt {
    ChangeInBlock change;
    // Points into the ops of `change`, so it is to be used only while that is held.
    const CrdtOp* op = nullptr;
    // Belongs to the id that was looked up, which lies past the op's first lamport when the id
    // falls inside a longer op.
    Lamport lamport_of_id = 0;
};

// The op of a change holding counter `counter` (none when no op of it does).
const CrdtOp* op_in_change(const CrdtChange& c, Counter counter) {
    // Keeps the subtraction below from going negative and turning into a huge index.
    if (counter < c.id.counter) return nullptr;
    // Ops of one atom each (map writes, moves, sets) sit at their counter's offset in
    // the change: try that op before searching, which saves a long change's search
    // (a miss per step once the history outgrows the cache).
    const auto guess = static_cast<std::size_t>(counter - c.id.counter);
    // The guess fails once an earlier op is longer than one atom. With ops at counters 100, 103
    // and 104 in a change starting at 100, counter 103 guesses index 3, which is out of range, and
    // the search below finds index 1.
    if (guess < c.ops.size() && c.ops[guess].counter == counter && counter < c.ops[guess].ctr_end()) {
        return &c.ops[guess];
    }
    if (counter >= c.ctr_end()) return nullptr;
    // Gives the first op that starts past `counter`, so the candidate is the one before it, which
    // must still reach far enough to hold the counter.
    auto it = std::upper_bound(c.ops.begin(), c.ops.end(), counter,
                               [](Counter v, const CrdtOp& op) { return v < op.counter; });
    if (it == c.ops.begin()) return nullptr;
    --it;
    return counter < it->ctr_end() ? &*it : nullptr;
}

// A missing change and a change without an op at the id both read as nullopt; an error means that
// the lookup in the store failed.
Result<std::optional<OpAt>> find_op(ChangeStore& store, ID id) {
    auto looked = store.find_change(id);
    if (!looked.has_value()) return ve_core::unexpected(looked.error());
    std::optional<ChangeInBlock>& found = *looked;
    if (!found.has_value()) return std::nullopt;
    const CrdtChange& c = found->change();
    const CrdtOp* hit = op_in_change(c, id.counter);
    if (hit == nullptr) return std::nullopt;
    const auto lamport = static_cast<Lamport>(c.lamport + static_cast<Lamport>(id.counter - c.id.counter));
    return std::optional(OpAt{*found, hit, lamport});
}

// Finds ops for a run of lookups that mostly land in a change, or at least a block, that
// a recent lookup found: those skip the store's block index and its lock, which cost
// more than the op itself once the history outgrows the cache. A few changes are kept,
// as keys in key order interleave a few runs of ops.
class OpFinder {
public:
    explicit OpFinder(ChangeStore& store) : store_(store) {}

    // The op holding `id`; none when the store lacks it.
    Result<const CrdtOp*> find(ID id) {
        // The pointer handed out leads into a change kept by one of the ways, and a later miss may
        // replace that way. write_value therefore copies the value out before the next lookup.
        for (std::optional<ChangeInBlock>& way : ways_) {
            // Ways are filled from the front and never emptied, so the first empty one ends the
            // search.
            if (!way.has_value()) break;
            const ChangeBlock& block = *way->block;
            if (block.peer() != id.peer) continue;
            const CounterRange range = block.counter_range();
            if (id.counter < range.start || id.counter >= range.end) continue;
            const CrdtChange* c = &way->change();
            // The block fits but the way stands at another of its changes: moving the index is
            // enough, and the next lookups nearby then hit directly.
            if (id.counter < c->id.counter || id.counter >= c->ctr_end()) {
                auto [index, found] = block.change_index_at_counter(id.counter);
                // A block without the change is the store's to report.
                if (!found) return from_store(id);
                way->index = index;
                c = &way->change();
            }
            return op_in_change(*c, id.counter);
        }
        return from_store(id);
    }

private:
    static constexpr std::size_t kWays = 4;

    Result<const CrdtOp*> from_store(ID id) {
        auto looked = store_.find_change(id);
        if (!looked.has_value()) return ve_core::unexpected(looked.error());
        // An id that the store lacks takes up no way, so the changes already kept survive such a
        // lookup.
        if (!looked->has_value()) return static_cast<const CrdtOp*>(nullptr);
        // Ways are replaced in turn: the fifth change fetched overwrites the first.
        std::optional<ChangeInBlock>& way = ways_[next_];
        next_ = (next_ + 1) % kWays;
        way = std::move(**looked);
        return op_in_change(way->change(), id.counter);
    }

    ChangeStore& store_;
    std::array<std::optional<ChangeInBlock>, kWays> ways_;
    std::size_t next_ = 0;
};

// The value a map write put: stored with the entry, or read from its op.
Result<std::optional<VeskValue>> write_value(OpFinder& ops, const MapKeyHistory& history, const MapWrite& w) {
    // Asked first because a write seeded from the start state was inserted with its value and
    // without a counter, so there is no op to look up for it.
    if (const std::optional<VeskValue>* stored = history.stored_value(w)) return *stored;
    auto got = ops.find(ID{history.peer(w), w.counter});
    if (!got.has_value()) return ve_core::unexpected(got.error());
    const CrdtOp* op = *got;
    if (op == nullptr) return ve_core::unexpected(corruption());
    const MapKeySet* m = op->content.as_map();
    if (m == nullptr) return ve_core::unexpected(corruption());
    return m->value;
}

bool op_visible(Counter counter, PeerID peer, const VersionVector& vv) { return counter_visible(counter, vv.get(peer)); }

bool source_visible(const HistorySource& source, PeerID peer, const VersionVector& vv) {
    // A source that isn't a counter is a value from the start state, which counts as visible at
    // whatever version is asked for.
    const Counter* c = std::get_if<Counter>(&source);
    return c == nullptr || op_visible(*c, peer, vv);
}

}  // namespace

// The next free index is keys.size(), and the key is appended only when it was new, so `keys` and
// `key_index` stay inverse to each other. Indexes follow the order of first sight, not key order,
// and they must not change later because map histories refer to them.
std::uint32_t HistoryCache::CheckoutPart::intern(const InternalString& key) {
    auto [it, added] = key_index.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
    if (added) keys.push_back(key);
    return it->second;
}

// Ends the life of what move_entries, set_entries and tree_history returned. The start-state
// source stays, so ensure_all_caches can rebuild both parts in full.
void HistoryCache::clear() noexcept {
    checkout_.reset();
    importing_.reset();
}

Result<void> HistoryCache::ensure_all_caches(const Reader& reader) {
    // New parts are built in locals and moved into the members only after everything succeeded, so
    // a failure leaves the cache as it was. A part that already exists stays null here, which
    // keeps its ops from being recorded a second time.
    std::unique_ptr<CheckoutPart> checkout;
    std::unique_ptr<ImportingPart> importing;
    if (!checkout_) checkout = std::make_unique<CheckoutPart>();
    if (!importing_) importing = std::make_unique<ImportingPart>();
    if (!checkout && !importing) return {};
    std::optional<VeskError> failed;
    auto walked = reader.store.for_each_change([&](const CrdtChange& change) {
        // The callback returns nothing and so can't end the walk; after the first error it lets
        // the remaining changes pass, and that error is reported below.
        if (failed.has_value()) return;
        auto r = record_change_into(checkout.get(), importing.get(), change);
        if (!r.has_value()) failed = r.error();
    });
    if (!walked.has_value()) return walked;
    if (failed.has_value()) return ve_core::unexpected(std::move(*failed));
    // The walk sees only ops that are still stored. What a trimmed history no longer holds as ops
    // has to come from its start state.
    if (reader.has_shallow_root && source_) {
        auto r = seed(checkout.get(), importing.get());
        if (!r.has_value()) return r;
    }
    if (checkout) checkout_ = std::move(checkout);
    if (importing) importing_ = std::move(importing);
    return {};
}

namespace {

// A start-state record that does not decode is left unseeded: only a walk through its
// own container needs it, and that walk then fails on what is missing, while the
// document's other containers keep moving along the history.
bool unreadable(const VeskError& e) {
    return e.kind() == VeskError::Kind::DecodeError || e.kind() == VeskError::Kind::DecodeDataCorruptionError;
}

}  // namespace

Result<void> HistoryCache::seed(CheckoutPart* checkout, ImportingPart* importing) {
    auto containers = source_->containers();
    if (!containers.has_value()) return ve_core::unexpected(containers.error());
    std::vector<ContainerIdx> sorted = *containers;
    // Makes the key indexes that intern hands out independent of the order in which the source
    // lists its containers.
    std::sort(sorted.begin(), sorted.end(), [](ContainerIdx a, ContainerIdx b) { return a.raw() < b.raw(); });
    for (ContainerIdx idx : sorted) {
        // These are indexes that calculator_kind_of maps to Unknown; they are passed over before a
        // kind is asked of them.
        if ((idx.raw() >> 31) != 0) continue;
        const ContainerKind kind = idx.get_type().kind();
        if (kind == ContainerKind::Map && checkout != nullptr) {
            auto entries = source_->map_entries(idx);
            // Only decoding errors skip the container. Another error ends the seeding, and with it
            // the whole build.
            if (!entries.has_value() && unreadable(entries.error())) continue;
            if (!entries.has_value()) return ve_core::unexpected(entries.error());
            for (auto& e : *entries) {
                const std::uint32_t key = checkout->intern(e.key);
                checkout->maps[idx].insert_stored(key, e.stamp.peer, e.stamp.lamport, std::move(e.value));
            }
        } else if (kind == ContainerKind::MovableList && checkout != nullptr) {
            auto elems = source_->movable_list_elements(idx);
            if (!elems.has_value() && unreadable(elems.error())) continue;
            if (!elems.has_value()) return ve_core::unexpected(elems.error());
            for (auto& e : *elems) {
                // Each element gets a set and a move entry, so last_set_at and last_move_at find
                // an answer without the insert that created it, which a trimmed history may no
                // longer hold.
                checkout->sets.insert(ElementSetEntry{
                    e.elem_id, e.value_id.lamport, e.value_id.peer,
                    HistorySource(std::make_shared<const std::optional<VeskValue>>(std::move(e.value)))});
                // The final true marks the entry as seeded: last_move_at then takes it without a
                // version check and without looking for its op.
                checkout->moves.insert(ElementMoveEntry{e.elem_id, e.pos.lamport, e.pos.peer, e.pos.counter, true});
            }
        } else if (kind == ContainerKind::Tree && importing != nullptr) {
            auto nodes = source_->tree_nodes(idx);
            if (!nodes.has_value() && unreadable(nodes.error())) continue;
            if (!nodes.has_value()) return ve_core::unexpected(nodes.error());
            TreeOpHistory& h = importing->trees[idx];
            for (auto& n : *nodes) {
                // A node without a position gets the default key, as the move op needs one.
                TreeOp op = TreeOp::move(n.id, TreeParent::from_op_parent(n.parent),
                                         n.position.value_or(FractionalIndex::default_key()));
                // Seeding runs after the walk and try_emplace keeps what is there, so a move
                // already recorded from its op wins over the start state's copy.
                h.ops.try_emplace(IdLp{n.last_move.peer, n.last_move.lamport}, Rc<TreeOp>::make(std::move(op)),
                                  n.last_move.counter);
            }
        }
    }
    return {};
}

// A part that isn't built yet is passed as null and skipped. Nothing is lost by that as long as
// the change is in the store when ensure_all_caches later walks it.
Result<void> HistoryCache::record_change(const CrdtChange& change, bool for_checkout, bool for_importing) {
    return record_change_into(for_checkout ? checkout_.get() : nullptr, for_importing ? importing_.get() : nullptr,
                              change);
}

Result<void> HistoryCache::record_change_into(CheckoutPart* checkout, ImportingPart* importing,
                                              const CrdtChange& change) {
    if (checkout == nullptr && importing == nullptr) return {};
    for (const CrdtOp& op : change.ops) {
        if ((op.container.raw() >> 31) != 0) continue;
        const ContainerKind kind = op.container.get_type().kind();
        const Lamport lamport = op_lamport(change, op);
        if (kind == ContainerKind::Tree) {
            if (importing == nullptr) continue;
            const TreeNodeOp* t = op.content.as_tree();
            if (t == nullptr || !t->op) return ve_core::unexpected(corruption());
            // Keyed by peer and lamport, so recording the same op again leaves the first entry in
            // place.
            importing->trees[op.container].ops.try_emplace(IdLp{change.id.peer, lamport}, t->op.shared(), op.counter);
        } else if (kind == ContainerKind::MovableList || kind == ContainerKind::Map) {
            if (checkout == nullptr) continue;
            const ContextOp ctx(&op, change.id.peer, change.timestamp, lamport, 0, op.atom_len());
            if (kind == ContainerKind::Map) {
                const MapKeySet* m = op.content.as_map();
                if (m == nullptr) return ve_core::unexpected(corruption());
                const std::uint32_t key = checkout->intern(m->key);
                checkout->maps[op.container].insert(key, change.id.peer, lamport, op.counter);
            } else {
                const ListOp* l = op.content.as_list();
                if (l == nullptr) return ve_core::unexpected(corruption());
                // Inserts and deletes get no entry: for an element never moved or set, the queries
                // go back to the insert that its id names.
                if (const auto* mv = l->get_if<ListOp::Move>()) {
                    checkout->moves.insert(ElementMoveEntry{mv->elem_id, lamport, change.id.peer, op.counter});
                } else if (const auto* st = l->get_if<ListOp::Set>()) {
                    checkout->sets.insert(ElementSetEntry{st->elem_id, lamport, change.id.peer, op.counter});
                }
            }
        }
    }
    return {};
}

Result<void> HistoryCache::record_map_op(ContainerIdx container, const ContextOp& ctx) {
    if (!checkout_) return {};
    const CrdtOp& op = ctx.raw_op();
    const MapKeySet* m = op.content.as_map();
    if (m == nullptr) return ve_core::unexpected(corruption());
    // `ctx.start` is the offset of the part in use within the raw op, and counter and lamport both
    // move by it: counter 7, lamport 20 and start 2 give 9 and 22.
    const auto counter = counter_add_saturating(op.counter, static_cast<std::int64_t>(ctx.start));
    const std::uint32_t key = checkout_->intern(m->key);
    checkout_->maps[container].insert(key, ctx.peer, static_cast<Lamport>(ctx.lamport + ctx.start), counter);
    return {};
}

Result<void> HistoryCache::push_entry(const ContextOp& ctx) {
    if (!checkout_) return {};
    const CrdtOp& op = ctx.raw_op();
    const ListOp* l = op.content.as_list();
    if (l == nullptr) return ve_core::unexpected(corruption());
    const auto counter = counter_add_saturating(op.counter, static_cast<std::int64_t>(ctx.start));
    const auto lamport = static_cast<Lamport>(ctx.lamport + ctx.start);
    if (const auto* mv = l->get_if<ListOp::Move>()) {
        checkout_->moves.insert(ElementMoveEntry{mv->elem_id, lamport, ctx.peer, counter});
    } else if (const auto* st = l->get_if<ListOp::Set>()) {
        checkout_->sets.insert(ElementSetEntry{st->elem_id, lamport, ctx.peer, counter});
    } else if (l->get_if<ListOp::InsertText>() != nullptr || l->get_if<ListOp::StyleStart>() != nullptr ||
               l->get_if<ListOp::StyleEnd>() != nullptr) {
        // Text and style ops have no place in a movable list. Other list ops, such as an insert,
        // pass without an entry.
        return ve_core::unexpected(corruption());
    }
    return {};
}

// Map queries go through here because intern numbers keys by arrival, so the history needs the key
// list to bring its keys into order before they are walked. Null means that no write was recorded
// for the container, which callers answer with an empty result. The caller must have checked that
// the checkout part exists.
MapKeyHistory* HistoryCache::ordered_map(ContainerIdx container) {
    auto found = checkout_->maps.find(container);
    if (found == checkout_->maps.end()) return nullptr;
    found->second.order_keys(checkout_->keys);
    return &found->second;
}

Result<MapEntriesAt> HistoryCache::map_entries_at(const Reader& reader, ContainerIdx container,
                                                  const VersionVector& vv) {
    MapEntriesAt out;
    if (!checkout_) return ve_core::unexpected(corruption());
    const MapKeyHistory* history = ordered_map(container);
    if (history == nullptr) return out;
    // Worked out once for the version and then used for each write of each key.
    const std::vector<Counter> ends = history->version_ends(vv);
    OpFinder ops(reader.store);
    for (const MapKeyHistory::Key& k : history->keys()) {
        const std::span<const MapWrite> writes = history->writes(k);
        // The newest visible write answers for the key.
        for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
            if (!MapKeyHistory::visible(*w, ends)) continue;
            auto value = write_value(ops, *history, *w);
            if (!value.has_value()) return ve_core::unexpected(value.error());
            // The end is the right hint while keys arrive in ascending order; a wrong hint would
            // cost time but not change the result. A key with no visible write gets no entry.
            out.emplace_hint(out.end(), checkout_->keys[k.key], MapEntryAt{std::move(*value), history->stamp(*w)});
            break;
        }
    }
    return out;
}

// Gathers what visit_map_changes reports. On an error the changes collected so far are dropped.
Result<std::vector<MapKeyChange>> HistoryCache::map_changes_between(const Reader& reader, ContainerIdx container,
                                                                    const VersionVector& from,
                                                                    const VersionVector& to) {
    std::vector<MapKeyChange> out;
    auto r = visit_map_changes(reader, container, from, to, [&](MapKeyChange&& c) -> Result<void> {
        out.push_back(std::move(c));
        return {};
    });
    if (!r.has_value()) return ve_core::unexpected(r.error());
    return out;
}

Result<void> HistoryCache::visit_map_changes(const Reader& reader, ContainerIdx container, const VersionVector& from,
                                             const VersionVector& to,
                                             const std::function<Result<void>(MapKeyChange&&)>& visit) {
    if (!checkout_) return ve_core::unexpected(corruption());
    const MapKeyHistory* history = ordered_map(container);
    if (history == nullptr) return {};
    // The two ends' writes of consecutive keys tend to sit next to the previous key's.
    OpFinder from_ops(reader.store);
    OpFinder to_ops(reader.store);
    auto entry_of = [&](OpFinder& ops, const MapWrite* w) -> Result<std::optional<MapEntryAt>> {
        // No visible write gives no entry at all, which differs from an entry whose value is
        // empty.
        if (w == nullptr) return std::optional<MapEntryAt>();
        auto value = write_value(ops, *history, *w);
        if (!value.has_value()) return ve_core::unexpected(value.error());
        return std::optional<MapEntryAt>(MapEntryAt{std::move(*value), history->stamp(*w)});
    };
    const std::vector<Counter> from_ends = history->version_ends(from);
    const std::vector<Counter> to_ends = history->version_ends(to);
    for (const MapKeyHistory::Key& k : history->keys()) {
        const std::span<const MapWrite> writes = history->writes(k);
        // The newest write visible at each end wins; look from the newest down until
        // both ends have theirs.
        const MapWrite* at_from = nullptr;
        const MapWrite* at_to = nullptr;
        // Writes lie from oldest to newest. If `from` sees the first two of three writes and `to`
        // sees all three, the third becomes at_to, the second at_from, and the loop stops before
        // the first.
        for (auto w = writes.rbegin(); w != writes.rend() && (at_from == nullptr || at_to == nullptr); ++w) {
            if (at_from == nullptr && MapKeyHistory::visible(*w, from_ends)) at_from = &*w;
            if (at_to == nullptr && MapKeyHistory::visible(*w, to_ends)) at_to = &*w;
        }
        // Holds for one write at both ends and for none at either end, where both are null. Writes
        // are compared, not values, so two different writes of an equal value are still visited.
        if (at_from == at_to) continue;
        auto a = entry_of(from_ops, at_from);
        if (!a.has_value()) return ve_core::unexpected(a.error());
        auto b = entry_of(to_ops, at_to);
        if (!b.has_value()) return ve_core::unexpected(b.error());
        auto r = visit(MapKeyChange{checkout_->keys[k.key], std::move(*a), std::move(*b)});
        // An error from the visitor ends the walk; the changes it has already received are not
        // taken back.
        if (!r.has_value()) return r;
    }
    return {};
}

Result<std::optional<IdFull>> HistoryCache::last_move_at(const Reader& reader, IdLp elem, const VersionVector& vv,
                                                         Lamport max_lamport) const {
    if (!checkout_) return ve_core::unexpected(corruption());
    const auto& set = checkout_->moves;
    // The probe carries the largest peer, so it lands just past the element's last entry at or
    // below max_lamport. With moves at lamports 4, 9 and 15 and a limit of 10 it points at 15, and
    // the first step back reaches 9.
    auto it = set.upper_bound(ElementMoveEntry{elem, max_lamport, std::numeric_limits<PeerID>::max(), 0});
    while (it != set.begin()) {
        --it;
        // Entries of one element are adjacent, so meeting another element means that no earlier
        // entry can match.
        if (!(it->elem == elem)) break;
        if (!it->seeded && !op_visible(it->counter, it->peer, vv)) continue;
        Lamport lamport = it->lamport;
        if (!it->seeded) {
            auto got = find_op(reader.store, ID{it->peer, it->counter});
            if (!got.has_value()) return ve_core::unexpected(got.error());
            // An op missing from the store is no error here, unlike in last_set_at: the entry
            // already holds everything that is returned, and its own lamport stands.
            if (got->has_value()) lamport = (*got)->lamport_of_id;
        }
        return std::optional<IdFull>(IdFull{it->peer, lamport, it->counter});
    }
    // Never moved: the element sits where its insert put it.
    auto looked = reader.store.find_change_at_lamport(elem.peer, elem.lamport);
    if (!looked.has_value()) return ve_core::unexpected(looked.error());
    const std::optional<ChangeInBlock>& found = *looked;
    if (!found.has_value()) return std::optional<IdFull>();
    const CrdtChange& c = found->change();
    // An element id carries a lamport, which is turned into a counter through the change: with the
    // change at counter 100 and lamport 40, lamport 43 gives 103. The 64-bit sum lets the range
    // check below see a value outside the change before it is narrowed.
    const std::int64_t counter = std::int64_t{c.id.counter} + (std::int64_t{elem.lamport} - c.lamport);
    if (counter < c.id.counter || counter >= c.ctr_end()) return std::optional<IdFull>();
    const ID id{elem.peer, static_cast<Counter>(counter)};
    // The element did not exist yet at this version, which is an empty answer and not an error.
    if (!vv.includes(id)) return std::optional<IdFull>();
    return std::optional<IdFull>(IdFull{elem.peer, elem.lamport, id.counter});
}

Result<ElementValueAt> HistoryCache::last_set_at(const Reader& reader, IdLp elem, const VersionVector& vv,
                                                 Lamport max_lamport) const {
    if (!checkout_) return ve_core::unexpected(corruption());
    const auto& set = checkout_->sets;
    // The same search as in last_move_at: start past the newest entry allowed by max_lamport and
    // step back to the first visible one.
    auto it = set.upper_bound(ElementSetEntry{elem, max_lamport, std::numeric_limits<PeerID>::max(), Counter{0}});
    while (it != set.begin()) {
        --it;
        if (!(it->elem == elem)) break;
        if (!source_visible(it->source, it->peer, vv)) continue;
        if (const auto* stored = std::get_if<std::shared_ptr<const std::optional<VeskValue>>>(&it->source)) {
            // A start-state element without a value reads as a default VeskValue.
            VeskValue v = (*stored && stored->get()->has_value()) ? **stored->get() : VeskValue();
            return ElementValueAt{std::move(v), IdLp{it->peer, it->lamport}};
        }
        auto got = find_op(reader.store, ID{it->peer, std::get<Counter>(it->source)});
        if (!got.has_value()) return ve_core::unexpected(got.error());
        const std::optional<OpAt>& at = *got;
        // The entry holds only the op's position, so without the op there is no value to return.
        if (!at.has_value()) return ve_core::unexpected(corruption());
        const ListOp* l = at->op->content.as_list();
        const auto* st = l != nullptr ? l->get_if<ListOp::Set>() : nullptr;
        if (st == nullptr) return ve_core::unexpected(corruption());
        return ElementValueAt{st->value, IdLp{it->peer, at->lamport_of_id}};
    }
    // Never set: the value its creating insert put into the arena.
    auto looked = reader.store.find_change_at_lamport(elem.peer, elem.lamport);
    if (!looked.has_value()) return ve_core::unexpected(looked.error());
    const std::optional<ChangeInBlock>& found = *looked;
    if (!found.has_value()) return ve_core::unexpected(corruption());
    const CrdtChange& c = found->change();
    const std::int64_t counter = std::int64_t{c.id.counter} + (std::int64_t{elem.lamport} - c.lamport);
    auto got = find_op(reader.store, ID{elem.peer, static_cast<Counter>(counter)});
    if (!got.has_value()) return ve_core::unexpected(got.error());
    const std::optional<OpAt>& at = *got;
    if (!at.has_value()) return ve_core::unexpected(corruption());
    const ListOp* l = at->op->content.as_list();
    const auto* ins = l != nullptr ? l->get_if<ListOp::Insert>() : nullptr;
    if (ins == nullptr || ins->slice.is_unknown()) return ve_core::unexpected(corruption());
    // One insert can create several elements, with their values side by side in the arena. For an
    // insert at counter 100 with slice 30 to 35, the element at counter 102 has its value at 32.
    const std::int64_t pos = std::int64_t{ins->slice.start} + (counter - at->op->counter);
    // Keeps a position outside this insert's slice from reading a value that belongs to another
    // op.
    if (pos < ins->slice.start || pos >= ins->slice.end) return ve_core::unexpected(corruption());
    auto value = reader.arena.get_value(static_cast<std::uint32_t>(pos));
    if (!value.has_value()) return ve_core::unexpected(corruption());
    return ElementValueAt{std::move(*value), elem};
}

Result<std::vector<RichtextElement>> HistoryCache::text_chunks_in(ContainerIdx text, const IdSpan& span) const {
    std::vector<RichtextElement> out;
    // Without a start-state source, or for an empty span, the answer is an empty list and not an
    // error.
    if (!source_ || span.counter.start >= span.counter.end) return out;
    auto pieces = source_->richtext_pieces(text, span);
    if (!pieces.has_value()) return ve_core::unexpected(pieces.error());
    std::vector<std::pair<std::int64_t, RichtextElement>> keyed;
    const std::int64_t lo = span.counter.start;
    const std::int64_t hi = span.counter.end;
    for (RichtextElement& e : *pieces) {
        if (const TextChunk* t = e.text()) {
            if (t->id.peer != span.peer || t->unicode_len <= 0) continue;
            const std::int64_t s = t->id.counter;
            const std::int64_t end = s + t->unicode_len;
            // Cuts the chunk to the span. For span 10 to 20 and a chunk of 8 characters from
            // counter 5, the overlap is 10 to 13, and the slice, counted from the chunk's start,
            // is 5 to 8.
            const std::int64_t from = std::max(lo, s);
            const std::int64_t to = std::min(hi, end);
            if (from >= to) continue;
            keyed.emplace_back(from, e.slice(static_cast<std::uint32_t>(from - s), static_cast<std::uint32_t>(to - s)));
        } else if (const StyleAnchor* a = e.anchor()) {
            if (!a->style || a->style->peer != span.peer) continue;
            // A style's end anchor carries the id right after its start op.
            const std::int64_t c = std::int64_t{a->style->cnt} + (a->is_start() ? 0 : 1);
            if (c < lo || c >= hi) continue;
            keyed.emplace_back(c, e);
        }
    }
    // Puts the pieces into counter order, whatever order the source gave them in; pieces with an
    // equal counter keep the source's order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

// nullopt means that the checkout part isn't built, while 0 means that it is built and holds no
// map writes.
std::optional<std::size_t> HistoryCache::map_write_count() const {
    if (!checkout_) return std::nullopt;
    std::size_t n = 0;
    for (const auto& [idx, history] : checkout_->maps) n += history.write_count();
    return n;
}
const std::set<ElementMoveEntry, ElementEntryKey>* HistoryCache::move_entries() const {
    return checkout_ ? &checkout_->moves : nullptr;
}
const std::set<ElementSetEntry, ElementEntryKey>* HistoryCache::set_entries() const {
    return checkout_ ? &checkout_->sets : nullptr;
}
const TreeOpHistory* HistoryCache::tree_history(ContainerIdx tree) const {
    // Null stands for two cases: the importing part isn't built, or it has no entry for this tree.
    if (!importing_) return nullptr;
    auto it = importing_->trees.find(tree);
    return it == importing_->trees.end() ? nullptr : &it->second;
}
// Only looks the key up and never adds it, so a key without a recorded write gives nullopt, as
// does an unbuilt checkout part.
std::optional<std::uint32_t> HistoryCache::key_index(const InternalString& key) const {
    if (!checkout_) return std::nullopt;
    auto it = checkout_->key_index.find(key);
    if (it == checkout_->key_index.end()) return std::nullopt;
    return it->second;
}

}  // namespace vesk
