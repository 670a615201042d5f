/*
 * Keeps the history as a graph of nodes, each a run of consecutive ops of one peer with a Lamport
 * start and the ids it depends on, and answers version, Lamport, ancestry and common-ancestor
 * queries by walking those deps. Nodes of a stored history are read from the change store block by
 * block when a lookup first needs them. A dep on another peer's op must fall on the last op of a
 * node, so nodes are cut where needed, or the cut is noted until the block loads. Local ops first
 * grow a pending node outside the map, which joins the graph once the transaction's change
 * arrives. Methods that take a Locked expect the caller to hold the lock and share its first load
 * error. While a rollback backup exists, changes to the node map are journalled so they can be
 * undone.
 */
#include "vesk/history/dag/history_dag.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <queue>
#include <span>

#include <fmt/format.h>

#include "vesk/history/store/change_store.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/small_vec.hpp"

namespace vesk {

namespace {

constexpr Counter kMaxCounter = std::numeric_limits<Counter>::max();

// Callers add in 64 bits and clamp here, so the end of a run that reaches the largest counter
// stays at that counter instead of wrapping to a negative one.
Counter saturate(std::int64_t c) noexcept {
    if (c > kMaxCounter) return kMaxCounter;
    if (c < std::numeric_limits<Counter>::min()) return std::numeric_limits<Counter>::min();
    return static_cast<Counter>(c);
}

// The pending node of a transaction's first op (the spare one when free), or a copy
// of a pending node another holder still shares. Out of line: typing on only grows
// the pending node.
[[gnu::noinline]] void renew_pending(std::shared_ptr<DagNode>& pending, std::shared_ptr<DagNode>& spare, PeerID peer,
                                     Counter first, Lamport lamport, std::uint64_t len, const Frontiers& deps) {
    // An existing pending node gets here because someone else holds it too: the copy grows and the
    // other holder's node keeps its length.
    if (pending) {
        pending = std::make_shared<DagNode>(*pending);
        pending->len += len;
        return;
    }
    // A spare that is still shared must not be rewritten under its holder, so it is reused only
    // with a single owner.
    if (spare && spare.use_count() == 1) {
        pending = std::move(spare);
        pending->reinit(peer, first, len, lamport, deps);
        return;
    }
    pending = std::make_shared<DagNode>(peer, first, len, lamport, deps);
}

// Keeps the larger counter for each peer: {A:3, B:5} merged with {A:4} gives {A:4, B:5}.
void merge_max(VersionVector& into, const SharedVersionVector& other) {
    other.for_each([&](PeerID p, Counter c) { into.raise_to(p, c); });
}

}  // namespace

// --- DagNode ---

DagNode::DagNode(const DagNode& o)
    : peer(o.peer), cnt(o.cnt), len(o.len), lamport(o.lamport), deps(o.deps), depended_on(o.depended_on) {
    // An atomic member cannot be copied by the initializer list, so the pointer is loaded and
    // stored by hand. Both nodes then share one immutable vector.
    vv_cache_.store(o.vv_cache_.load(std::memory_order_acquire), std::memory_order_release);
}

// Builds a node of the ops from offset `a` up to but not including `b`; this node is left
// unchanged. Cutting (2, 5) out of a node with cnt 10, len 5 and Lamport 7 gives cnt 12, len 3,
// Lamport 9 and the single dep on the peer's op 11. A part that stops before the end is marked as
// depended on, because the rest of the node follows from its last op.
std::shared_ptr<DagNode> DagNode::cut(std::uint64_t a, std::uint64_t b) const {
    VESK_CHECK(a < b && b <= len, "assertion failed: a < b && b <= self.len");
    Frontiers part_deps = a > 0 ? Frontiers(ID{peer, saturate(std::int64_t{cnt} + static_cast<std::int64_t>(a) - 1)})
                                : deps;
    auto part = std::make_shared<DagNode>(peer, saturate(std::int64_t{cnt} + static_cast<std::int64_t>(a)), b - a,
                                          lamport + static_cast<Lamport>(a), std::move(part_deps),
                                          b == len ? depended_on : true);
    // The cached version covers what lies before a node's first op. A part that starts later also
    // has its own peer's earlier ops behind it, so that peer's entry moves up to the part's first
    // counter.
    if (auto cache = vv_cache(); cache.has_value()) {
        if (a > 0) cache->set(peer, part->cnt);
        part->set_vv_cache(std::move(*cache));
    }
    return part;
}

std::optional<SharedVersionVector> DagNode::vv_cache() const {
    auto c = vv_cache_.load(std::memory_order_acquire);
    if (!c) return std::nullopt;
    return *c;
}

void DagNode::set_vv_cache(SharedVersionVector vv) const {
    std::shared_ptr<const SharedVersionVector> expected;
    auto fresh = std::make_shared<const SharedVersionVector>(std::move(vv));
    // Set once: a second writer computed the same version; the first stays.
    vv_cache_.compare_exchange_strong(expected, std::move(fresh), std::memory_order_acq_rel);
}

// Rewrites a node for reuse, so the caller must be its sole owner. The cached version goes too, as
// it was worked out from the old deps.
void DagNode::reinit(PeerID p, Counter c, std::uint64_t n, Lamport l, const Frontiers& d) {
    peer = p;
    cnt = c;
    len = n;
    lamport = l;
    deps = d;
    depended_on = false;
    vv_cache_.store(nullptr, std::memory_order_release);
}

// The cached version is left out: whether a node has been asked for its version does not make it a
// different node.
bool operator==(const DagNode& a, const DagNode& b) noexcept {
    return a.peer == b.peer && a.cnt == b.cnt && a.len == b.len && a.lamport == b.lamport && a.deps == b.deps &&
           a.depended_on == b.depended_on;
}

std::string debug_string(const DagNode& n) {
    return fmt::format("DagNode {{ peer: {}, cnt: {}, len: {}, lamport: {}, deps: {}, depended_on: {} }}", n.peer,
                       n.cnt, n.len, n.lamport, debug_string(n.deps), n.depended_on);
}

// --- locking ---

struct HistoryDag::Locked {
    // Held as long as this struct lives; the pointers below reach into the parts it protects.
    PlainMutex<Parts>::Guard guard;
    NodeMap* nodes;
    // Holds a value between taking a rollback backup and dropping or restoring it.
    std::optional<Backup>* backup;
    // For each peer, the counter below which nodes may still have to be read from the store. Peers
    // with nothing left to read have no entry.
    VersionVector* unloaded;
    // Ids that a loaded node of another peer depends on although their own node is not in memory
    // yet; the node is cut after them when it loads.
    std::set<ID>* splits;
    // The error of the first stored block that failed to load during this call.
    std::optional<VeskError> load_error;
};

// The guard moves into the result, while the pointers refer to the protected object itself and so
// stay valid after the move.
HistoryDag::Locked HistoryDag::lock_all() const {
    auto g = parts_.lock();
    Parts& p = *g;
    return Locked{std::move(g), &p.nodes, &p.backup, &p.unloaded, &p.splits, std::nullopt};
}

HistoryDag::HistoryDag(std::shared_ptr<ChangeStore> store) : store_(std::move(store)) {
    VESK_CHECK(store_ != nullptr, "history graph without a change store");
}

// --- journal ---

void HistoryDag::journal(Locked& l, ID key) {
    // Outside a rollback window nothing is recorded. Inside one, this must run before the map
    // changes, since it saves what the key holds now.
    if (!l.backup->has_value()) return;
    Backup& b = **l.backup;
    // Keys at or past the backed-up version are new nodes, which the restore erases by range, so
    // they need no entry unless every key is journalled.
    if (!b.journal_all && key.counter >= b.vv.get(key.peer)) return;
    auto& j = b.journal;
    // The first entry for a key holds its state at the time of the backup; a later one would
    // overwrite it with a state from within the window.
    if (j.contains(key)) return;
    auto it = l.nodes->find(key);
    // A null entry means the key had no node, and tells the restore to erase it.
    j.emplace(key, it == l.nodes->end() ? nullptr : it->second);
}

// Kept as an ordered list of steps, since one point may be added and removed again within the same
// window.
void HistoryDag::journal_split(Locked& l, ID point, bool added) {
    if (l.backup->has_value()) (*l.backup)->split_changes.emplace_back(point, added);
}

// Stores a node under its first id, replacing a node that starts there. The old one is journalled
// before the slot is overwritten.
void HistoryDag::put_node(Locked& l, std::shared_ptr<DagNode> node) {
    const ID key = node->id_start();
    journal(l, key);
    (*l.nodes)[key] = std::move(node);
}

// Gives a node of the map that may be changed in place; the key must be present. A node shared
// with a reader or with the journal is copied first. Journalling comes before the count is read,
// so a node just saved there counts as shared and its saved form stays as it was.
DagNode& HistoryDag::own_node(Locked& l, ID key) {
    journal(l, key);
    auto& slot = l.nodes->at(key);
    if (slot.use_count() > 1) slot = std::make_shared<DagNode>(*slot);
    return *slot;
}

// --- loading ---

Result<void> HistoryDag::init_from_stored_version(const ImportedHistoryInfo& info) {
    {
        // The lock covers just this inner block, because get_node further down takes it again.
        auto l = lock_all();
        VESK_CHECK(vv_.empty() && frontiers_.empty() && l.nodes->empty() && pending_txn_node_ == nullptr,
                   "assertion failed: the history graph is empty before a stored history loads");
        // Every later op of a peer depends on its earlier ones, so the latest version
        // names only each peer's last op, and names one when there is any.
        bool consistent = info.frontiers.empty() == (info.vv.sum() == 0);
        std::vector<PeerID> named;
        info.frontiers.for_each([&](ID id) {
            // Ids name an op while the vector holds an exclusive end: an id with counter 4 needs
            // the vector to say 5 for that peer.
            if (id.counter < 0 || std::int64_t{id.counter} + 1 != std::int64_t{info.vv.get(id.peer)}) consistent = false;
            named.push_back(id.peer);
        });
        std::sort(named.begin(), named.end());
        if (std::adjacent_find(named.begin(), named.end()) != named.end()) consistent = false;
        // Refused before the assignments below, so the graph stays empty.
        if (!consistent) return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
        // The whole version counts as unloaded at first; lookups then lower the per-peer ends as
        // blocks come in.
        vv_ = info.vv;
        *l.unloaded = info.vv;
        frontiers_ = info.frontiers;
    }
    // Without a stated start the history is complete and the root fields keep their empty state.
    if (!info.start.has_value()) return {};
    const Frontiers& start = info.start->second;
    const ID* id = start.as_single();
    if (id == nullptr) return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    // The start must be a stored change: a history whose stated start lies in the part
    // it left out is refused here rather than met later as a missing node.
    if (!vv_.includes(*id)) return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    // Asked of the store directly so that a read error reaches the caller; get_node turns every
    // failure into null.
    auto stored = store_->dag_nodes_of_block_containing(*id);
    if (!stored.has_value()) return fail(stored.error());
    if (!stored->has_value()) return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    // The start must be the first op of its node, because that node's deps become the root's deps
    // below.
    DagNodeRef node = get_node(*id);
    if (node == nullptr || node->cnt != id->counter) {
        return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    }
    // These three belong together: the first ids kept, what they depend on, and the version
    // reached by those deps. Version walks stop at the deps and take the stored vector from there.
    shallow_root_frontiers_ = start;
    shallow_root_deps_ = node->deps;
    shallow_root_vv_ = SharedVersionVector::from(info.start->first);
    return {};
}

Result<void> HistoryDag::ensure_loaded(ID id) {
    auto l = lock_all();
    return ensure_loaded_locked(l, id);
}

// Reads the block that holds the id if its node is not in memory. Success does not promise a node:
// ids in the trimmed part or past the known history also return without error, and the lookup that
// follows finds nothing for them.
Result<void> HistoryDag::ensure_loaded_locked(Locked& l, ID id) {
    // A history built in memory has nothing unloaded: the usual lookup stops here.
    if (id.counter >= 0 && l.unloaded->empty()) return {};
    if (id.counter < shallow_root_vv_.get(id.peer)) return {};
    // An exclusive end: with 20 here, ids up to counter 19 may still need their block and 20
    // itself does not.
    const Counter e = l.unloaded->get(id.peer);
    if (id.counter >= e) return {};
    if (find_loaded(l, id)) return {};
    // Only the block holding the id loads, however far below the unloaded end it lies,
    // and only its header is read. The store checks the block where it lies when it
    // first opens it; a history that claims the id but holds no block for it is damaged.
    auto looked = store_->dag_nodes_of_block_containing(id);
    if (!looked.has_value()) return fail(looked.error());
    if (!looked->has_value() || (*looked)->empty()) {
        return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    }
    const std::vector<BlockDagNode>& stored = **looked;
    std::vector<std::shared_ptr<DagNode>> loaded;
    for (const BlockDagNode& b : stored) {
        // Runs at or past the unloaded end were added to the graph by other means. Stopping here
        // relies on the block listing its runs in ascending order.
        if (b.cnt >= e) break;
        // A part loaded before (the block grew past the unloaded end) stays as it is.
        if (find_loaded(l, ID{b.peer, b.cnt})) continue;
        auto n = std::make_shared<DagNode>(b.peer, b.cnt, b.len, b.lamport, b.deps);
        // A run that crosses the unloaded end keeps just the part below it: with the end at 8, a
        // run of ops 5 to 10 is cut to 5, 6 and 7.
        if (n->ctr_end() > e) n = n->cut(0, static_cast<std::uint64_t>(e - n->cnt));
        // Cut after every id a loaded node of another peer depends on.
        auto& splits = *l.splits;
        // Visits the noted points inside this run in ascending order. For a run of ops 10 to 14
        // and a point at 11, ops 10 and 11 become one node and the loop goes on with 12 to 14; a
        // point at 14 cuts nothing and just marks the node.
        auto it = splits.lower_bound(n->id_start());
        while (it != splits.end() && it->peer == n->peer && it->counter < n->ctr_end()) {
            // Copied before the erase below, which destroys the set's element.
            const ID s = *it;
            it = splits.erase(it);
            // The point has been served and leaves the set; the journal entry lets a rollback put
            // it back.
            journal_split(l, s, false);
            const auto upto = static_cast<std::uint64_t>(std::int64_t{s.counter} - n->cnt + 1);
            if (upto == n->len) {
                n->depended_on = true;
            } else {
                loaded.push_back(n->cut(0, upto));
                n = n->cut(upto, n->len);
            }
        }
        loaded.push_back(std::move(n));
    }
    // The store gave a block, but it neither brought a new run nor covers the id.
    if (loaded.empty() && find_loaded(l, id) == nullptr) {
        return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    }
    // All runs go into the map before any dep is handled, so handle_dep sees the whole block when
    // it looks for a node to cut.
    for (auto& n : loaded) put_node(l, n);
    for (auto& n : loaded) {
        // A dep whose own block is not in memory is noted by handle_dep rather than loaded, so one
        // lookup does not pull in block after block.
        n->deps.for_each([&](ID d) {
            if (d.peer != n->peer) handle_dep(l, d);
        });
    }
    // The unloaded end moves down over every loaded run that now reaches it.
    Counter end = e;
    // With the end at 20 and nodes 15 to 19 and 10 to 14 in memory, it moves to 15 and then to 10,
    // and stops at the first gap. A block loaded far below stays behind such a gap until the
    // blocks between arrive.
    while (end > 0) {
        auto below = find_loaded(l, ID{id.peer, end - 1});
        if (!below) break;
        end = below->cnt;
    }
    // Removing the finished peer lets the vector become empty, which is what the early return at
    // the top of this method tests for.
    if (end <= 0) {
        l.unloaded->remove(id.peer);
    } else if (end != e) {
        l.unloaded->set(id.peer, end);
    }
    return {};
}

// Steps back from the first key after the id to the last node starting at or before it. That node
// may belong to another peer or end too early, so it still has to contain the id.
std::shared_ptr<DagNode> HistoryDag::find_loaded(Locked& l, ID id) const {
    auto it = l.nodes->upper_bound(id);
    if (it == l.nodes->begin()) return nullptr;
    --it;
    return it->second->contains(id) ? it->second : nullptr;
}

// Null stands for an unknown id as well as for a block that failed to load, since the error kept
// in the lock state ends with this call. Callers that must tell them apart use the locked form.
DagNodeRef HistoryDag::get_node(ID id) {
    auto l = lock_all();
    return get_node_locked(l, id);
}

// Finds the node holding the id, loading its block if needed. On null, `l.load_error` tells a
// failed load from an unknown id.
DagNodeRef HistoryDag::get_node_locked(Locked& l, ID id) {
    if (auto r = ensure_loaded_locked(l, id); !r.has_value()) {
        // The first error is kept, so later failures in the same call do not hide where the
        // trouble began.
        if (!l.load_error.has_value()) l.load_error = r.error();
        return nullptr;
    }
    if (auto n = find_loaded(l, id)) return n;
    // A frontiers id past the pending node is an unknown id, never a stop.
    if (pending_txn_node_ && pending_txn_node_->contains(id)) return pending_txn_node_;
    return nullptr;
}

std::optional<Lamport> HistoryDag::lamport_of(ID id) {
    DagNodeRef n = get_node(id);
    if (!n) return std::nullopt;
    return n->lamport_of(id.counter);
}

// --- version queries ---

Result<SharedVersionVector> HistoryDag::node_vv(const DagNode& node) {
    // Answered without the lock when the version is already cached, as the cache is an atomic
    // pointer.
    if (auto c = node.vv_cache()) return *c;
    auto l = lock_all();
    return node_vv_locked(l, node);
}

// Works out the version before the node's first op: all that its deps have seen, plus the deps
// themselves, without the node's own ops. An explicit stack replaces recursion, so a long chain of
// deps does not use up the call stack. A node stays on the stack until each of its deps has a
// cached version, and its own is then built from theirs.
Result<SharedVersionVector> HistoryDag::node_vv_locked(Locked& l, const DagNode& node) {
    // Another thread may have filled the cache while node_vv waited for the lock.
    if (auto c = node.vv_cache()) return *c;
    // Inline for the usual few: most nodes wait on one or two whose versions are known.
    SmallVec<DagNodeRef, 4> stack;
    // The node itself may be the pending node or a node of the map: hold it by value.
    DagNodeRef self(std::shared_ptr<const DagNode>(), &node);
    // `self` owns nothing, so the caller must keep `node` alive for the whole walk.
    stack.push_back(self);
    while (!stack.empty()) {
        DagNodeRef t = stack.back();
        // Two nodes that share a dep can both push it; the second copy finds the version already
        // there.
        if (t->vv_cache().has_value()) {
            stack.pop_back();
            continue;
        }
        // The base of the walk. When no root was set, deps and vector are both empty, so a node
        // without deps starts from the empty version.
        if (t->deps == shallow_root_deps_) {
            t->set_vv_cache(shallow_root_vv_);
            stack.pop_back();
            continue;
        }
        bool pushed = false;
        bool missing = false;
        SmallVec<std::pair<ID, DagNodeRef>, 4> dep_nodes;
        // The deps are looked up again on each visit, because loading a block may have cut a node
        // that was pushed earlier and put new nodes in its place.
        t->deps.for_each([&](ID d) {
            if (missing) return;
            DagNodeRef m = get_node_locked(l, d);
            if (!m) {
                missing = true;
                return;
            }
            if (!m->vv_cache().has_value()) {
                stack.push_back(m);
                pushed = true;
            }
            dep_nodes.emplace_back(d, std::move(m));
        });
        // A dep outside the history can only come from damaged stored headers.
        if (missing) {
            if (l.load_error.has_value()) return fail(*l.load_error);
            return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
        }
        // The deps just pushed lie above this node and are finished first; the node is then
        // visited again.
        if (pushed) continue;
        // The first dep's vector, with every raise the deps bring made at once: each
        // trie node changed is copied a single time.
        SharedVersionVector vv;
        if (!dep_nodes.empty()) vv = *dep_nodes[0].second->vv_cache();
        std::array<std::pair<PeerID, Counter>, 8> few;
        std::vector<std::pair<PeerID, Counter>> many;
        std::size_t n = 0;
        // Collects the highest counter wanted per peer, dropping what the first vector already
        // covers. Eight peers fit the array; at the ninth, all eight move to the vector, which
        // holds the full list from then on. `n` tells which of the two is in use.
        auto raise = [&](PeerID p, Counter c) {
            if (vv.get(p) >= c || c <= 0) return;
            const std::span<std::pair<PeerID, Counter>> so_far =
                n <= few.size() ? std::span<std::pair<PeerID, Counter>>(few.data(), n) : std::span(many);
            for (auto& e : so_far) {
                if (e.first == p) {
                    e.second = std::max(e.second, c);
                    return;
                }
            }
            if (n < few.size()) {
                few[n] = {p, c};
            } else {
                if (many.empty()) many.assign(few.begin(), few.end());
                many.emplace_back(p, c);
            }
            ++n;
        };
        for (std::size_t k = 0; k < dep_nodes.size(); ++k) {
            const auto& [d, m] = dep_nodes[k];
            // The first dep's vector is already the starting value, so just the others are merged
            // in.
            if (k > 0) m->vv_cache()->for_each(raise);
            // A dep's cached version stops before its node's first op, so the ops up to the dep
            // are added here: a dep on counter 5 raises its peer to 6, whatever the node's first
            // counter is.
            raise(d.peer, saturate(std::int64_t{d.counter} + 1));
        }
        vv.raise_all(n <= few.size() ? std::span<const std::pair<PeerID, Counter>>(few.data(), n)
                                     : std::span<const std::pair<PeerID, Counter>>(many));
        t->set_vv_cache(std::move(vv));
        stack.pop_back();
    }
    // `self` points at `node` itself, so the last entry popped has filled this cache.
    return *node.vv_cache();
}

// Gives the version that contains the ids and all they depend on. An unknown id and a block that
// fails to load both give nullopt.
std::optional<VersionVector> HistoryDag::frontiers_to_vv(const Frontiers& f) {
    if (f == shallow_root_deps_) return shallow_root_vv_.to_version_vector();
    // The latest version is known without a walk (a lazily opened history loads nothing).
    if (f == frontiers_) return vv_;
    auto l = lock_all();
    VersionVector out;
    bool ok = true;
    f.for_each([&](ID id) {
        if (!ok) return;
        DagNodeRef n = get_node_locked(l, id);
        if (!n) {
            ok = false;
            return;
        }
        auto vv = node_vv_locked(l, *n);
        if (!vv.has_value()) {
            ok = false;
            return;
        }
        // The node's vector ends before its first op, so the id's own peer is then raised to just
        // past the id.
        merge_max(out, *vv);
        out.raise_to(id.peer, saturate(std::int64_t{id.counter} + 1));
    });
    if (!ok) return std::nullopt;
    return out;
}

// Gives one more than the highest Lamport among the ids: ids at 4 and 9 give 10. On nullopt,
// `missing` (which may be null) receives the id that has no node.
std::optional<Lamport> HistoryDag::next_lamport_locked(Locked& l, const Frontiers& f, ID* missing) {
    std::uint64_t best = 0;
    bool ok = true;
    // Most changes depend on one id: no list is built for it.
    if (const ID* single = f.as_single()) {
        DagNodeRef n = get_node_locked(l, *single);
        if (!n) {
            if (missing != nullptr) *missing = *single;
            return std::nullopt;
        }
        VESK_CHECK(single->counter >= n->cnt, "assertion failed: id.counter >= node.cnt");
        return static_cast<Lamport>(std::uint64_t{n->lamport_of(single->counter)} + 1);
    }
    // Ids in ascending order: the missing one reported is the same on every run.
    SmallVec<ID, 8> ids;
    f.for_each([&](ID id) { ids.push_back(id); });
    std::sort(ids.begin(), ids.end());
    for (ID id : ids) {
        DagNodeRef n = get_node_locked(l, id);
        if (!n) {
            if (missing != nullptr) *missing = id;
            ok = false;
            break;
        }
        VESK_CHECK(id.counter >= n->cnt, "assertion failed: id.counter >= node.cnt");
        best = std::max<std::uint64_t>(best, std::uint64_t{n->lamport_of(id.counter)} + 1);
    }
    if (!ok) return std::nullopt;
    return static_cast<Lamport>(best);
}

// Lamport of a change with these deps; with no deps it is 0. A failed load is reported ahead of a
// missing id, because the id may exist in the block that could not be read.
Result<Lamport> HistoryDag::next_lamport(const Frontiers& f) {
    if (f.empty()) return Lamport{0};
    auto l = lock_all();
    ID missing;
    auto r = next_lamport_locked(l, f, &missing);
    if (!r.has_value()) {
        if (l.load_error.has_value()) return fail(*l.load_error);
        return fail(VeskError::frontiers_not_found(missing));
    }
    return *r;
}

// The form for callers that treat a missing id as an ordinary outcome: nullopt stands for an
// unknown id and for a failed load alike.
std::optional<Lamport> HistoryDag::next_lamport_if_known(const Frontiers& f) {
    if (f.empty()) return Lamport{0};
    auto l = lock_all();
    return next_lamport_locked(l, f, nullptr);
}

// Tells whether a change with these deps would attach to the part of history that was cut away.
// That holds for empty deps, for an id below the root version, and for deps that name a root id
// without being exactly the root ids. A history with no root version answers false.
bool HistoryDag::reaches_trimmed_history(const Frontiers& deps) const {
    if (shallow_root_vv_.size() == 0) return false;
    if (deps.empty()) return true;
    bool inside = false;
    bool names_root = false;
    deps.for_each([&](ID id) {
        if (id.counter < shallow_root_vv_.get(id.peer)) inside = true;
        if (shallow_root_frontiers_.contains(id)) names_root = true;
    });
    if (inside) return true;
    if (names_root) return !(deps == shallow_root_frontiers_);
    return false;
}

// --- ancestry ---

namespace {

// A node waiting in the ancestry walk. The priority queue hands out the node with the highest
// Lamport end first, and ties go to the higher peer.
struct WalkEntry {
    DagNodeRef node;
    std::uint64_t end_key() const { return std::uint64_t{node->lamport} + node->len; }
    friend bool operator<(const WalkEntry& a, const WalkEntry& b) {
        if (a.end_key() != b.end_key()) return a.end_key() < b.end_key();
        return a.node->peer < b.node->peer;
    }
};

}  // namespace

// Walks from `start` down through its deps and tells whether the candidate is met. The whole start
// node counts as seen, so callers must first settle the case where the candidate shares it.
// `visits`, when given, counts the nodes taken from the queue.
Result<bool> HistoryDag::is_ancestor_locked(Locked& l, ID candidate, Lamport candidate_lamport, const DagNode& start,
                                            std::size_t* visits) {
    std::priority_queue<WalkEntry> queue;
    std::set<ID> visited;
    // The entry borrows `start` without owning it, so the node has to outlive the walk.
    queue.push(WalkEntry{DagNodeRef(std::shared_ptr<const DagNode>(), &start)});
    visited.insert(start.id_start());
    while (!queue.empty()) {
        DagNodeRef n = queue.top().node;
        queue.pop();
        if (visits != nullptr) ++*visits;
        // Holding the candidate is enough: a dep on another peer falls on the last op of its node,
        // so reaching the node means having seen all of it.
        if (n->contains(candidate)) return true;
        // No queued node ends at a higher Lamport than this one, and deps lie lower still, so the
        // candidate can no longer turn up.
        if (n->lamport_last() < candidate_lamport) return false;
        n->deps.for_each([&](ID d) {
            DagNodeRef m = get_node_locked(l, d);
            if (!m) return;
            // Several nodes may depend on the same one; it is queued once.
            if (visited.insert(m->id_start()).second) queue.push(WalkEntry{std::move(m)});
        });
        // A dep whose block does not load would make the answer a guess.
        if (l.load_error.has_value()) return fail(*l.load_error);
    }
    return false;
}

// Tells whether `start` has seen `candidate`; an id counts as its own ancestor. An unknown
// candidate gives false, whereas an unknown start is a broken precondition and stops the program.
Result<bool> HistoryDag::is_ancestor(ID candidate, ID start, std::size_t* visits) {
    auto l = lock_all();
    DagNodeRef s = get_node_locked(l, start);
    if (!s && l.load_error.has_value()) return fail(*l.load_error);
    if (!s) fatal(fmt::format("assertion failed: the walk's start {} has a node", to_string(start)));
    // Within one node the counters decide. The walk cannot, as it would also accept ops of the
    // node that come after `start`.
    if (s->contains(candidate)) {
        if (visits != nullptr) ++*visits;
        return candidate.counter <= start.counter;
    }
    DagNodeRef c = get_node_locked(l, candidate);
    if (!c && l.load_error.has_value()) return fail(*l.load_error);
    if (!c) return false;
    return is_ancestor_locked(l, candidate, c->lamport_of(candidate.counter), *s, visits);
}

Result<Frontiers> HistoryDag::shrink_frontiers(const Frontiers& f) {
    if (f.size() <= 1) return f;
    auto l = lock_all();
    return shrink_locked(l, f);
}

// Drops each id that another id of the set already includes: if A:7 depends on B:2, then {A:3,
// A:7, B:2} shrinks to {A:7}.
Result<Frontiers> HistoryDag::shrink_locked(Locked& l, const Frontiers& f) {
    if (f.size() <= 1) return f;
    struct Entry {
        ID id;
        Lamport lamport;
        DagNodeRef node;
    };
    std::vector<Entry> entries;
    std::vector<ID> ids = f.ids();
    // With ids in order first, equal Lamports keep a fixed order in the stable sort below, and the
    // missing id reported is the same on each run.
    std::sort(ids.begin(), ids.end());
    for (ID id : ids) {
        DagNodeRef n = get_node_locked(l, id);
        if (!n && l.load_error.has_value()) return fail(*l.load_error);
        if (!n) return fail(VeskError::frontiers_not_found(id));
        VESK_CHECK(id.counter >= n->cnt, "assertion failed: id.counter >= node.cnt");
        entries.push_back(Entry{id, n->lamport_of(id.counter), std::move(n)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.lamport < b.lamport; });
    // Points into `entries`, which must not change from here on.
    std::vector<const Entry*> kept;
    // Goes from the highest Lamport down. An ancestor has a lower Lamport than its descendants, so
    // whatever could cover an id has been handled before it.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        bool covered = false;
        for (const Entry* k : kept) {
            // An ancestor inside the kept id's own node lies at or before it.
            if (k->node->contains(it->id)) {
                covered = true;
                break;
            }
            // The kept id's node part up to the id: walk from a node of that shape.
            DagNode part(k->node->peer, k->node->cnt,
                         static_cast<std::uint64_t>(std::int64_t{k->id.counter} - k->node->cnt + 1), k->node->lamport,
                         k->node->deps);
            auto ancestor = is_ancestor_locked(l, it->id, it->lamport, part, nullptr);
            if (!ancestor.has_value()) return fail(ancestor.error());
            if (*ancestor) {
                covered = true;
                break;
            }
        }
        if (!covered) kept.push_back(&*it);
    }
    std::vector<ID> out;
    for (const Entry* k : kept) out.push_back(k->id);
    return Frontiers::from_ids(out);
}

// --- common ancestor ---

namespace {

// Which of the two versions the walk in common_ancestor reached an element from.
enum class Side : std::uint8_t { From = 0, To = 1, Both = 2 };

// A node part from its first op up to and including `last`.
struct Span {
    PeerID peer = 0;
    Counter cnt = 0;
    // The walk shortens this as it goes; a span is a copy, so the graph's node keeps its length.
    std::uint64_t len = 0;
    Lamport lamport = 0;
    Frontiers deps;
    std::uint64_t lamport_last() const { return std::uint64_t{lamport} + len - 1; }
    ID id_last() const { return ID{peer, static_cast<Counter>(std::int64_t{cnt} + static_cast<std::int64_t>(len) - 1)}; }
    // Orders by the last Lamport, so the walk takes the latest ops first; peer and length settle
    // ties.
    bool key_less(const Span& o) const {
        if (lamport_last() != o.lamport_last()) return lamport_last() < o.lamport_last();
        if (peer != o.peer) return peer < o.peer;
        return len < o.len;
    }
    bool key_eq(const Span& o) const { return lamport_last() == o.lamport_last() && peer == o.peer && len == o.len; }
};

// A version met during the walk: the spans of ids that were reached together, such as the deps of
// one op, and the side they were reached from.
struct Element {
    std::vector<Span> spans;  // largest first
    Side side = Side::From;

    bool same_spans(const Element& o) const {
        // Two single spans that end in the same op are the same version, even if one was copied
        // from a node since cut and so starts elsewhere.
        if (spans.size() == 1 && o.spans.size() == 1 && spans[0].id_last() == o.spans[0].id_last()) return true;
        if (spans.size() != o.spans.size()) return false;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (!spans[i].key_eq(o.spans[i]) || spans[i].cnt != o.spans[i].cnt) return false;
        }
        return true;
    }
    // Compares span by span from the largest. The side comes last, so equal versions from
    // different sides lie next to each other and can be merged.
    friend bool operator<(const Element& a, const Element& b) {
        const std::size_t n = std::min(a.spans.size(), b.spans.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (a.spans[i].key_less(b.spans[i])) return true;
            if (b.spans[i].key_less(a.spans[i])) return false;
        }
        if (a.spans.size() != b.spans.size()) return a.spans.size() < b.spans.size();
        return a.side < b.side;
    }
};

void sort_spans(std::vector<Span>& spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return b.key_less(a); });
}

}  // namespace

// Finds a version both sides contain, with a mode telling how `to` relates to it. Simple shapes
// are answered directly. Otherwise both sides go into one heap, and the latest element is
// shortened or replaced by its deps until what is left is common to both. Ids passed in must be in
// the history; one without a node stops the program.
Result<std::pair<Frontiers, DiffMode>> HistoryDag::common_ancestor(const Frontiers& from, const Frontiers& to) {
    using Answer = std::pair<Frontiers, DiffMode>;
    if (to.empty()) return Answer{Frontiers(), DiffMode::Checkout};
    auto l = lock_all();
    // None only when a stored block failed to load (kept in l.load_error).
    auto node_or_stop = [&](ID id) {
        DagNodeRef n = get_node_locked(l, id);
        if (!n && !l.load_error.has_value()) {
            fatal(fmt::format("assertion failed: {} has a node in the history", to_string(id)));
        }
        return n;
    };
    if (from.empty()) {
        // With nothing on the `from` side the common version is empty and just the mode is open.
        // It is Linear if `to` leads back through single deps to a node without any, and
        // ImportGreaterUpdates as soon as a merge appears.
        if (to.size() >= 2) return Answer{Frontiers(), DiffMode::ImportGreaterUpdates};
        DagNodeRef n = node_or_stop(*to.as_single());
        while (true) {
            if (!n) return fail(*l.load_error);
            if (n->deps.empty()) return Answer{Frontiers(), DiffMode::Linear};
            if (n->deps.size() >= 2) return Answer{Frontiers(), DiffMode::ImportGreaterUpdates};
            n = node_or_stop(*n->deps.as_single());
        }
    }
    if (from.is_single() && to.is_single() && from.as_single()->peer == to.as_single()->peer) {
        const ID f = *from.as_single();
        const ID t = *to.as_single();
        DagNodeRef fnode = node_or_stop(f);
        DagNodeRef tnode = node_or_stop(t);
        if (!fnode || !tnode) return fail(*l.load_error);
        // Inside one node the counters decide: from 3 to 7 gives 3 and Linear, from 7 to 3 gives 3
        // and Checkout. Equal ids also take the Checkout branch.
        if (fnode->id_start() == tnode->id_start()) {
            if (f.counter < t.counter) return Answer{from, DiffMode::Linear};
            return Answer{to, DiffMode::Checkout};
        }
        // The only dep of `from`'s node lies in the node holding `to`, so `to` is the earlier
        // version. The next test is the mirror case.
        if (const ID* d = fnode->deps.as_single(); d != nullptr && tnode->contains(*d)) {
            return Answer{to, DiffMode::Checkout};
        }
        if (const ID* d = tnode->deps.as_single(); d != nullptr && fnode->contains(*d)) {
            return Answer{from, DiffMode::Linear};
        }
    }

    auto spans_of = [&](const Frontiers& fr) {
        // Returns an empty list when a block fails to load, so callers must check `l.load_error`
        // before using it.
        std::vector<Span> spans;
        std::vector<ID> ids = fr.ids();
        std::sort(ids.begin(), ids.end());
        for (ID id : ids) {
            DagNodeRef n = get_node_locked(l, id);
            if (!n && l.load_error.has_value()) return std::vector<Span>();
            if (!n) fatal("deps on trimmed history");
            // The length runs from the node's first op up to the id: id 12 in a node with cnt 10
            // gives 3.
            spans.push_back(Span{n->peer, n->cnt, static_cast<std::uint64_t>(std::int64_t{id.counter} - n->cnt + 1),
                                 n->lamport, n->deps});
        }
        sort_spans(spans);
        return spans;
    };
    // A max-heap kept in a vector, as a priority queue keeps it, so that the top is moved
    // out instead of copied: concurrent branches are walked about an op per step, and a
    // copy allocated its span list each time.
    std::vector<Element> queue;
    std::size_t one_sided = 0;  // queued elements not yet seen from both sides
    auto push = [&](Element e) {
        if (e.side != Side::Both) ++one_sided;
        queue.push_back(std::move(e));
        std::push_heap(queue.begin(), queue.end());
    };
    auto pop = [&]() {
        std::pop_heap(queue.begin(), queue.end());
        Element e = std::move(queue.back());
        queue.pop_back();
        if (e.side != Side::Both) --one_sided;
        return e;
    };
    push(Element{spans_of(from), Side::From});
    push(Element{spans_of(to), Side::To});
    if (l.load_error.has_value()) return fail(*l.load_error);
    while (true) {
        Element cur = pop();
        // Takes out repeats of the same version. If one came from the other side, the element is
        // now seen from both.
        while (!queue.empty() && cur.same_spans(queue.front())) {
            if (queue.front().side != cur.side) cur.side = Side::Both;
            pop();
        }
        // A last element that was seen from one side alone means the two histories share nothing.
        if (queue.empty()) {
            if (cur.side != Side::Both) return Answer{Frontiers(), DiffMode::Checkout};
            std::vector<ID> ids;
            for (const Span& s : cur.spans) ids.push_back(s.id_last());
            return Answer{Frontiers::from_ids(ids), DiffMode::Checkout};
        }
        if (cur.side == Side::Both && one_sided == 0) {
            // Everything left is common to both sides: the walk has its answer, however
            // long the history below it is.
            std::vector<ID> ids;
            for (const Span& s : cur.spans) ids.push_back(s.id_last());
            while (!queue.empty()) {
                for (const Span& s : pop().spans) ids.push_back(s.id_last());
            }
            // The remaining ids may be ancestors of one another; shrinking leaves just the latest
            // ones.
            auto common = shrink_locked(l, Frontiers::from_ids(ids));
            if (!common.has_value() && l.load_error.has_value()) return fail(*l.load_error);
            VESK_CHECK(common.has_value(), "assertion failed: common ids have nodes");
            return Answer{std::move(*common), DiffMode::Checkout};
        }
        // Splits a version of several ids: each smaller span becomes an element of its own on the
        // same side, and the largest is handled now.
        if (cur.spans.size() > 1) {
            for (std::size_t i = 1; i < cur.spans.size(); ++i) push(Element{{cur.spans[i]}, cur.side});
            cur.spans.resize(1);
        }
        Span& span = cur.spans[0];
        // The queue is not empty here, as that case returned above. The reference is taken after
        // the pushes for the smaller spans, which may move the queue's storage, and it is not used
        // after a later push.
        const Element& next = queue.front();
        if (next.spans.size() == 1 && next.side != cur.side && next.spans[0].peer == span.peer) {
            const ID other = next.spans[0].id_last();
            // The other side ends inside this span, so the span is cut to that op at once: ops 0
            // to 9 against an element ending at 4 become 0 to 4, and the two merge on a following
            // round.
            if (other.counter >= span.cnt && other.counter < span.id_last().counter) {
                span.len = static_cast<std::uint64_t>(std::int64_t{other.counter} - span.cnt + 1);
                push(std::move(cur));
                continue;
            }
        }
        if (span.len >= 2) {
            // Drops ops that lie above the next element, at least one each time so that the walk
            // advances. A span with Lamports 10 to 15 and a next last Lamport of 12 keeps min(5,
            // 2) = 2 ops, at 10 and 11. If it starts at or above the next one's last, a single op
            // remains.
            const std::uint64_t next_last = next.spans[0].lamport_last();
            if (std::uint64_t{span.lamport} < next_last) {
                // Keep the ops whose Lamport is below the next element's last one.
                span.len = std::min<std::uint64_t>(span.len - 1, next_last - span.lamport);
            } else {
                span.len = 1;
            }
            push(std::move(cur));
            continue;
        }
        // One op: go on from the first op's deps.
        if (span.deps.empty()) return Answer{Frontiers(), DiffMode::Checkout};
        // An op with several deps gives one element with several spans, which is split again when
        // it reaches the top.
        Element deps_el{spans_of(span.deps), cur.side};
        if (l.load_error.has_value()) return fail(*l.load_error);
        push(std::move(deps_el));
    }
}

// --- growth ---

void HistoryDag::push_node(std::vector<std::shared_ptr<DagNode>>& list, std::shared_ptr<DagNode> node) {
    // Appends a node to the list, or grows the last one when the new node directly continues it.
    // With cnt 0, len 3 and Lamport 7 at the end, a node with cnt 3 and Lamport 10 is joined. A
    // last node that is depended on is not grown, as the op depended on would no longer be its
    // last.
    if (!list.empty()) {
        std::shared_ptr<DagNode>& last = list.back();
        const ID* dep = node->deps.as_single();
        if (!last->depended_on && last->peer == node->peer && last->ctr_end() == node->cnt && dep != nullptr &&
            dep->peer == node->peer && std::uint64_t{last->lamport} + last->len == node->lamport) {
            VESK_CHECK(dep->counter == last->id_last().counter, "assertion failed: left == right");
            // The last node may be shared with another holder, whose view must not grow.
            if (last.use_count() > 1) last = std::make_shared<DagNode>(*last);
            last->len += node->len;
            last->depended_on = node->depended_on;
            return;
        }
    }
    list.push_back(std::move(node));
}

// Makes `d` the last op of its node and marks that node as depended on. Callers pass deps on other
// peers.
void HistoryDag::handle_dep(Locked& l, ID d) {
    auto m = find_loaded(l, d);
    if (!m) {
        // Noted for the time the node loads. A point that was already there is not journalled, or
        // a rollback would erase one that existed before.
        if (l.splits->insert(d).second) journal_split(l, d, true);
        return;
    }
    if (d == m->id_last()) {
        if (!m->depended_on) own_node(l, m->id_start()).depended_on = true;
        return;
    }
    // For a node of ops 10 to 14 and a dep on 11, `upto` is 2: the head keeps 10 and 11 under the
    // old key and the tail starts a new node at 12.
    const auto upto = static_cast<std::uint64_t>(std::int64_t{d.counter} - m->cnt + 1);
    auto head = m->cut(0, upto);
    auto tail = m->cut(upto, m->len);
    put_node(l, std::move(head));
    put_node(l, std::move(tail));
}

// Adds a finished change to the graph. For a local one, record_local_op has already moved the
// version and frontiers, so the pending node is retired and the end is just checked. For another
// change, both move here, and no transaction may be pending. The run then extends the peer's last
// node or becomes a node of its own.
Result<void> HistoryDag::handle_new_change(const CrdtChange& change, bool from_local) {
    const PeerID p = change.id.peer;
    const Counter c = change.id.counter;
    const std::uint64_t n = change.atom_len();
    const std::int64_t end = std::int64_t{c} + static_cast<std::int64_t>(n);
    auto l = lock_all();
    const ID* single = change.deps.as_single();
    const bool continues_own = single != nullptr && single->peer == p && single->counter == c - 1;
    // The node this change may extend must be in memory; a block that does not load
    // stops the change before anything moves.
    if (continues_own) {
        auto loaded = ensure_loaded_locked(l, *single);
        if (!loaded.has_value()) return loaded;
    }
    std::shared_ptr<DagNode> retired;
    if (from_local) {
        if (!pending_txn_node_) fatal("assertion failed: pending_txn_node is some");
        retired = std::move(pending_txn_node_);
        VESK_CHECK(std::int64_t{vv_.get(p)} == end, "assertion failed: left == right");
    } else {
        frontiers_.advance_past_change(ID{p, saturate(end - 1)}, change.deps);
        if (pending_txn_node_) fatal("assertion failed: pending_txn_node is none");
        VESK_CHECK(vv_.get(p) == c, "assertion failed: left == right");
        vv_.set(p, saturate(end));
    }
    if (continues_own) {
        // The last key not above the peer's largest possible id, which is the peer's last node if
        // it has one.
        auto it = l.nodes->upper_bound(ID{p, kMaxCounter});
        if (it != l.nodes->begin()) {
            --it;
            const DagNode& last = *it->second;
            // Extending a node that is depended on would move its end past the op others depend
            // on.
            if (!last.depended_on) {
                if (last.peer != p) fatal("peer id is not the same");
                if (last.ctr_end() != c) fatal("counter is not continuous");
                // A carried Lamport that jumps ahead starts a node of its own.
                if (std::uint64_t{last.lamport} + last.len == change.lamport) {
                    // The cached version stays right, because it describes what lies before the
                    // node's first op and just the end moves.
                    DagNode& own = own_node(l, it->first);
                    own.len = static_cast<std::uint64_t>(end - own.cnt);
                    // The retired node is kept for the next transaction's first op, which spares
                    // an allocation.
                    if (retired && retired.use_count() == 1) spare_node_ = std::move(retired);
                    return {};
                }
            }
        }
    }
    std::shared_ptr<DagNode> node;
    // The pending node can serve as the graph's node if nobody else holds it and it matches the
    // change. One with a cached version is passed over, since its deps are replaced here and the
    // version might not fit them.
    if (retired && retired.use_count() == 1 && retired->cnt == c && retired->len == n &&
        retired->lamport == change.lamport && !retired->vv_cache().has_value()) {
        node = std::move(retired);
        node->deps = change.deps;
        node->depended_on = false;
    } else {
        node = std::make_shared<DagNode>(p, c, n, change.lamport, change.deps);
    }
    put_node(l, std::move(node));
    change.deps.for_each([&](ID d) {
        if (d.peer != p) handle_dep(l, d);
    });
    return {};
}

// Records ops of an open transaction: the version and frontiers move at once, while the ops gather
// in the pending node until handle_new_change takes it. Each later call must continue the same
// peer at the next counter.
void HistoryDag::record_local_op(PeerID peer, Counter first, Lamport lamport, std::uint64_t len,
                                 const Frontiers& deps) {
    const std::int64_t end = std::int64_t{first} + static_cast<std::int64_t>(len);
    const Counter last = saturate(end - 1);
    if (pending_txn_node_) {
        // Checked before anything moves: a broken transaction leaves the graph as it was.
        const DagNode& node = *pending_txn_node_;
        const ID* d = deps.as_single();
        VESK_CHECK(node.peer == peer, "assertion failed: node.peer == peer");
        VESK_CHECK(node.ctr_end() == first, "assertion failed: node.cnt + node.len == start counter");
        VESK_CHECK(d != nullptr && d->peer == peer, "assertion failed: deps.len() == 1 && deps[0].peer == peer");
    }
    vv_.set(peer, saturate(end));
    frontiers_.advance_past_change(ID{peer, last}, deps);
    // Grown in place when nobody else holds the node; a shared one is replaced by a longer copy in
    // renew_pending.
    if (pending_txn_node_ && pending_txn_node_.use_count() == 1) {
        pending_txn_node_->len += len;
        return;
    }
    renew_pending(pending_txn_node_, spare_node_, peer, first, lamport, len, deps);
}

// --- rollback guard ---

void HistoryDag::take_rollback_backup() {
    // Copies the small fields whole. The node map is not copied: from here on the journal saves
    // each older node just before its first change.
    auto l = lock_all();
    Backup b;
    b.vv = vv_;
    b.frontiers = frontiers_;
    b.unloaded_vv = *l.unloaded;
    // The import's nodes start at or past the version; should one already be there,
    // fall back to journalling every key.
    for (const auto& [peer, end] : vv_.entries()) {
        auto it = l.nodes->lower_bound(ID{peer, end});
        if (it != l.nodes->end() && it->first.peer == peer) b.journal_all = true;
    }
    b.shallow_root_frontiers = shallow_root_frontiers_;
    b.shallow_root_deps = shallow_root_deps_;
    b.shallow_root_vv = shallow_root_vv_;
    // Sharing the pending node raises its owner count, so the next local op works on a copy and
    // the saved node keeps its length.
    b.pending_txn_node = pending_txn_node_;
    *l.backup = std::move(b);
    rollback_active_ = true;
}

void HistoryDag::drop_rollback_backup() {
    // Keeps all changes made since the backup; the journal is simply discarded.
    auto l = lock_all();
    l.backup->reset();
    rollback_active_ = false;
}

void HistoryDag::restore_rollback_backup() {
    auto l = lock_all();
    if (!l.backup->has_value()) return;
    Backup b = std::move(**l.backup);
    l.backup->reset();
    rollback_active_ = false;
    if (!b.journal_all) {
        // Must run while `vv_` still holds the newer version, whose ends bound the range to erase.
        // If a peer went from 5 to 9, nodes starting at 5 to 8 go. A node that started earlier and
        // grew past 5 is put back by the journal below.
        for (const auto& [peer, end] : vv_.entries()) {
            const Counter before = b.vv.get(peer);
            if (end <= before) continue;
            auto first = l.nodes->lower_bound(ID{peer, before});
            auto last = l.nodes->lower_bound(ID{peer, end});
            l.nodes->erase(first, last);
        }
    }
    // Brings back older nodes that were cut, extended or marked. A tail cut from an older node had
    // no entry before, so its null removes it.
    for (auto& [key, earlier] : b.journal) {
        if (earlier) {
            (*l.nodes)[key] = std::move(earlier);
        } else {
            l.nodes->erase(key);
        }
    }
    vv_ = std::move(b.vv);
    frontiers_ = std::move(b.frontiers);
    *l.unloaded = std::move(b.unloaded_vv);
    // Undone from the last step to the first, so a point that was added and then removed ends up
    // as it was before the window.
    for (auto c = b.split_changes.rbegin(); c != b.split_changes.rend(); ++c) {
        if (c->second) {
            l.splits->erase(c->first);
        } else {
            l.splits->insert(c->first);
        }
    }
    shallow_root_frontiers_ = std::move(b.shallow_root_frontiers);
    shallow_root_deps_ = std::move(b.shallow_root_deps);
    shallow_root_vv_ = std::move(b.shallow_root_vv);
    pending_txn_node_ = std::move(b.pending_txn_node);
}

// --- inspection ---

std::map<ID, DagNodeRef> HistoryDag::node_map_snapshot() const {
    // Copies the pointers under the lock and not the nodes. Since the nodes are now shared,
    // own_node copies one before changing it, and the snapshot keeps what it saw.
    auto parts = parts_.lock();
    const NodeMap* nodes = &parts->nodes;
    return std::map<ID, DagNodeRef>(nodes->begin(), nodes->end());
}

std::size_t HistoryDag::node_count() const { return parts_.lock()->nodes.size(); }
VersionVector HistoryDag::unloaded_vv() const { return parts_.lock()->unloaded; }
std::set<ID> HistoryDag::pending_split_points() const { return parts_.lock()->splits; }

}  // namespace vesk
