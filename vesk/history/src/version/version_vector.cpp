/*
 * Maps peers to counters in two forms. VersionVector is a flat vector sorted by peer, so a lookup
 * is a binary search, and eq, compare, diff and the first pass of merge walk two vectors side by
 * side. SharedVersionVector is an immutable trie keyed by a mix of the peer: an update copies the
 * nodes on the path, shares the rest and then replaces the root, so a holder of the old root still
 * reads the old entries. An absent peer reads as 0 in both. The trie yields entries in hash order,
 * so converting back relies on the VersionVector constructor to sort them.
 */
#include "vesk/history/version/version_vector.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <variant>

#include "vesk/history/codec/compact.hpp"

namespace vesk {

namespace {

bool peer_less(const VersionVector::Entry& e, PeerID p) noexcept { return e.first < p; }

}  // namespace

// Sets up what the other methods rely on: peers strictly ascending, one entry each. For example
// {5:1}, {3:2}, {5:4} sorts to 3, 5, 5 and ends as {3:2}, {5:4}.
VersionVector::VersionVector(Map entries) : map_(std::move(entries)) {
    // Stable, so that of a repeated peer the later entry comes last and is kept.
    std::stable_sort(map_.begin(), map_.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    // out marks the end of the kept prefix and never runs ahead of it, so compacting in place
    // overwrites no unread entry.
    auto out = map_.begin();
    for (auto it = map_.begin(); it != map_.end(); ++it) {
        if (out != map_.begin() && std::prev(out)->first == it->first) {
            std::prev(out)->second = it->second;
        } else {
            *out++ = *it;
        }
    }
    map_.erase(out, map_.end());
}

// Gives the first entry whose peer is not below the one asked for, which may be the end or another
// peer's entry. Callers must check both before using it; for an absent peer it is also the place
// to insert.
VersionVector::Map::const_iterator VersionVector::search_slot(PeerID peer) const noexcept {
    return std::lower_bound(map_.begin(), map_.end(), peer, peer_less);
}

void VersionVector::remove(PeerID peer) {
    auto it = find_slot(peer);
    if (it != map_.end() && it->first == peer) map_.erase(it);
}

// Never lowers a counter. An absent peer with a counter of 0 or less is not stored, since absence
// already reads as 0.
void VersionVector::raise_to(PeerID peer, Counter counter) {
    auto it = find_slot(peer);
    if (it == map_.end() || it->first != peer) {
        // Inserting at the slot found keeps the vector sorted without another sort.
        if (counter > 0) map_.emplace(it, peer, counter);
    } else if (it->second < counter) {
        it->second = counter;
    }
}

void VersionVector::merge(const VersionVector& other) {
    // Both sides are sorted: entries of peers already held are raised in one pass, and
    // new peers are added in a second (at most one reallocation).
    std::size_t added = 0;
    // Not reset between entries: other's peers ascend too, so the walk goes over each side once.
    auto mine = map_.begin();
    for (const auto& [peer, counter] : other.map_) {
        while (mine != map_.end() && mine->first < peer) ++mine;
        if (mine != map_.end() && mine->first == peer) {
            if (mine->second < counter) mine->second = counter;
        } else {
            ++added;
        }
    }
    // With no new peers the raised counters are already in place and nothing needs allocating.
    if (added == 0) return;
    Map merged;
    merged.reserve(map_.size() + added);
    // For a peer on both sides set_union copies the entry of the first range, so map_ must come
    // first and be raised beforehand. With {1:5, 3:2} and {2:4, 3:7}, the first pass raises 3 to 7
    // and the union gives {1:5, 2:4, 3:7}.
    std::set_union(map_.begin(), map_.end(), other.map_.begin(), other.map_.end(), std::back_inserter(merged),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
    map_ = std::move(merged);
}

void VersionVector::merge(const SharedVersionVector& other) {
    // The trie does not yield peers in ascending order, so each entry needs its own search instead
    // of a parallel walk. Unlike raise_to, a new peer is stored even when its counter is 0.
    other.for_each([this](PeerID peer, Counter counter) {
        auto it = find_slot(peer);
        if (it == map_.end() || it->first != peer) {
            map_.emplace(it, peer, counter);
        } else if (it->second < counter) {
            it->second = counter;
        }
    });
}

bool VersionVector::eq(const VersionVector& other) const noexcept {
    // A stored 0 reads as absent: walk both sorted sides together.
    auto a = map_.begin();
    auto b = other.map_.begin();
    while (a != map_.end() || b != other.map_.end()) {
        // The end checks come first so that neither iterator is dereferenced past its end. This
        // branch takes a peer held by the left side alone, the next one a peer held by the right
        // side alone.
        if (b == other.map_.end() || (a != map_.end() && a->first < b->first)) {
            if (a->second != 0) return false;
            ++a;
        } else if (a == map_.end() || b->first < a->first) {
            if (b->second != 0) return false;
            ++b;
        } else {
            if (a->second != b->second) return false;
            ++a;
            ++b;
        }
    }
    return true;
}

// A partial order, with absent peers counted as 0. {1:3} against {1:2, 4:1} is ahead on peer 1 and
// behind on peer 4, which makes the two Concurrent.
VersionOrdering VersionVector::compare(const VersionVector& other) const noexcept {
    bool less = false;
    bool greater = false;
    // The flags are set and never cleared, so one differing peer in each direction is enough,
    // wherever it stands.
    auto note = [&](Counter mine, Counter theirs) {
        if (mine < theirs) less = true;
        if (mine > theirs) greater = true;
    };
    auto a = map_.begin();
    auto b = other.map_.begin();
    while (a != map_.end() || b != other.map_.end()) {
        if (b == other.map_.end() || (a != map_.end() && a->first < b->first)) {
            note(a->second, 0);
            ++a;
        } else if (a == map_.end() || b->first < a->first) {
            note(0, b->second);
            ++b;
        } else {
            note(a->second, b->second);
            ++a;
            ++b;
        }
    }
    if (less && greater) return VersionOrdering::Concurrent;
    if (less) return VersionOrdering::Less;
    if (greater) return VersionOrdering::Greater;
    return VersionOrdering::Equal;
}

// first collects what this side has beyond other, second the reverse. Counters 5 here and 3 there
// put {3, 5} into first; equal counters appear in neither.
VersionVectorDiff VersionVector::diff(const VersionVector& other) const {
    VersionVectorDiff out;
    auto a = map_.begin();
    auto b = other.map_.begin();
    while (a != map_.end() || b != other.map_.end()) {
        if (b == other.map_.end() || (a != map_.end() && a->first < b->first)) {
            out.first.emplace(a->first, CounterRange{0, a->second});
            ++a;
        } else if (a == map_.end() || b->first < a->first) {
            out.second.emplace(b->first, CounterRange{0, b->second});
            ++b;
        } else {
            const Counter x = a->second;
            const Counter y = b->second;
            if (x > y) out.first.emplace(a->first, CounterRange{y, x});
            if (x < y) out.second.emplace(a->first, CounterRange{x, y});
            ++a;
            ++b;
        }
    }
    return out;
}

MissingSpans VersionVector::missing_spans(const VersionVector& other) const noexcept {
    return MissingSpans(map_, other.map_);
}

// Gives one span per call, in ascending peer order, for peers where the first side is ahead: 7
// against 4 gives {4, 7}. The position lives in iterators kept between calls, so the sequences
// they point into must not change while spans are being drawn.
std::optional<IdSpan> MissingSpans::next() noexcept {
    while (it_ != end_) {
        auto [peer, a] = *it_;
        // Advanced before any return, so the next call resumes at the following peer. The entry
        // was copied out above and stays usable.
        ++it_;
        while (b_it_ != b_end_ && b_it_->first < peer) ++b_it_;
        const Counter b = b_it_ != b_end_ && b_it_->first == peer ? b_it_->second : 0;
        if (a > b) return IdSpan{peer, CounterRange{b, a}};
    }
    return std::nullopt;
}

// Writes the entry count, then peer and counter for each entry in ascending peer order. decode
// reads the same sequence, so the two must change together.
ByteVec VersionVector::encode() const {
    ByteVec out;
    out.reserve(1 + map_.size() * 8);
    compact::write_u64(out, map_.size());
    for (const auto& [peer, c] : map_) {
        compact::write_u64(out, peer);
        compact::write_i32(out, c);
    }
    return out;
}

// Stops at the first read that fails and passes its error on, so no partly filled vector gets out.
ve_core::expected<VersionVector, CompactError> VersionVector::decode(ByteSpan bytes) {
    compact::Reader r(bytes);
    auto count = r.u64();
    if (!count.has_value()) return ve_core::unexpected(count.error());
    Map map;
    // The count comes from the input, so it goes through reserve_bounded with the bytes remaining
    // instead of being reserved as it stands.
    map.reserve(compact::reserve_bounded(*count, 16, r.remaining()));
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto peer = r.u64();
        if (!peer.has_value()) return ve_core::unexpected(peer.error());
        auto c = r.i32();
        if (!c.has_value()) return ve_core::unexpected(c.error());
        map.emplace_back(*peer, *c);
    }
    // The constructor sorts and joins repeats, so the entries may come in any order; of a repeated
    // peer the last one read counts.
    return VersionVector(std::move(map));
}

// --- persistent trie: 32-way nodes over a bijective mix of the peer, so two peers
// always part within 13 levels and leaves never collide ---

namespace detail {

struct VvLeaf {
    PeerID peer;
    Counter counter;
};

// Bit i of bitmap is set exactly when the node has a slot for chunk i. slots holds just those,
// packed in ascending bit order, so both must be updated together.
struct VvTrieNode {
    std::uint32_t bitmap = 0;
    std::vector<std::variant<VvLeaf, std::shared_ptr<const VvTrieNode>>> slots;
};

}  // namespace detail

namespace {

using detail::VvLeaf;
using detail::VvTrieNode;
using NodePtr = std::shared_ptr<const VvTrieNode>;

// Each step can be undone modulo 2^64: the shift is over half the width and the multiplier is odd.
// Different peers therefore get different hashes, which the splitting below depends on; a lossy
// mix could leave two peers that never part.
std::uint64_t mix(PeerID p) noexcept {
    p ^= p >> 33;
    p *= 0xff51afd7ed558ccdull;
    p ^= p >> 33;
    return p;
}

// Takes five bits per level from the low end. Level 12 shifts by 60 and gets the last four bits;
// level 13 would shift past the width of the type.
unsigned chunk(std::uint64_t h, unsigned level) noexcept { return static_cast<unsigned>((h >> (5 * level)) & 31); }

// Counts the occupied chunks below bit, which is the index into slots, or the place to insert if
// the bit is clear. With bitmap 0b10110 and bit 4 the mask leaves 0b00110, so the slot is 2.
unsigned slot_of(const VvTrieNode& n, unsigned bit) noexcept {
    return static_cast<unsigned>(std::popcount(n.bitmap & ((1u << bit) - 1)));
}

const VvLeaf* find(const VvTrieNode* node, std::uint64_t h, PeerID peer) noexcept {
    for (unsigned level = 0; node != nullptr; ++level) {
        unsigned bit = chunk(h, level);
        if ((node->bitmap & (1u << bit)) == 0) return nullptr;
        const auto& s = node->slots[slot_of(*node, bit)];
        // A leaf sits at the first level where it is alone, so only the chunks down to there are
        // known to match and the peer itself must be compared.
        if (const auto* leaf = std::get_if<VvLeaf>(&s)) return leaf->peer == peer ? leaf : nullptr;
        node = std::get<NodePtr>(s).get();
    }
    return nullptr;
}

// Builds the smallest subtree that separates two leaves; the hashes must differ. Hashes 1 and 33
// share chunk 1 at level 0 and part at level 1 into chunks 0 and 1, giving a one-slot node above a
// two-slot one.
NodePtr pair_node(const VvLeaf& a, std::uint64_t ha, const VvLeaf& b, std::uint64_t hb, unsigned level) {
    auto node = std::make_shared<VvTrieNode>();
    unsigned ca = chunk(ha, level);
    unsigned cb = chunk(hb, level);
    if (ca == cb) {
        node->bitmap = 1u << ca;
        node->slots.emplace_back(pair_node(a, ha, b, hb, level + 1));
    } else {
        node->bitmap = (1u << ca) | (1u << cb);
        if (ca < cb) {
            node->slots.emplace_back(a);
            node->slots.emplace_back(b);
        } else {
            node->slots.emplace_back(b);
            node->slots.emplace_back(a);
        }
    }
    return node;
}

// A new path with the entry set; untouched subtrees stay shared. `added` tells whether
// the peer was new.
NodePtr with_entry(const VvTrieNode* node, std::uint64_t h, const VvLeaf& leaf, unsigned level, bool& added) {
    // Copying a node copies its child pointers, not the children, and the original stays untouched
    // for whoever holds it.
    auto copy = node != nullptr ? std::make_shared<VvTrieNode>(*node) : std::make_shared<VvTrieNode>();
    unsigned bit = chunk(h, level);
    unsigned at = slot_of(*copy, bit);
    if ((copy->bitmap & (1u << bit)) == 0) {
        copy->bitmap |= 1u << bit;
        copy->slots.emplace(copy->slots.begin() + at, leaf);
        added = true;
        return copy;
    }
    auto& s = copy->slots[at];
    if (auto* existing = std::get_if<VvLeaf>(&s)) {
        if (existing->peer == leaf.peer) {
            // added is left as it was, so callers have to start it at false.
            existing->counter = leaf.counter;
        } else {
            VvLeaf old = *existing;
            // Two peers share every chunk up to this level, so the leaf's slot becomes a subtree
            // that starts one level down.
            s = pair_node(old, mix(old.peer), leaf, h, level + 1);
            added = true;
        }
        return copy;
    }
    s = with_entry(std::get<NodePtr>(s).get(), h, leaf, level + 1, added);
    return copy;
}

// Keeps the hash beside the leaf so that it need not be mixed again at each level.
struct HashedLeaf {
    std::uint64_t h;
    VvLeaf leaf;
};

// with_entry for several entries of distinct peers at once: each node on their paths
// is copied once, however many of them pass through it. `added` counts the new peers.
NodePtr with_entries(const VvTrieNode* node, std::span<HashedLeaf> items, unsigned level, std::size_t& added) {
    // A lone item follows a single path, which with_entry handles; its flag is turned into a count
    // here.
    if (items.size() == 1) {
        bool one = false;
        NodePtr out = with_entry(node, items[0].h, items[0].leaf, level, one);
        if (one) ++added;
        return out;
    }
    auto copy = node != nullptr ? std::make_shared<VvTrieNode>(*node) : std::make_shared<VvTrieNode>();
    // Reorders the caller's items in place. Groups are separate stretches of the span, so a deeper
    // call sorting its own group does not disturb the ones still to come.
    std::sort(items.begin(), items.end(),
              [level](const HashedLeaf& a, const HashedLeaf& b) { return chunk(a.h, level) < chunk(b.h, level); });
    for (std::size_t i = 0; i < items.size();) {
        const unsigned bit = chunk(items[i].h, level);
        std::size_t j = i + 1;
        while (j < items.size() && chunk(items[j].h, level) == bit) ++j;
        const std::span<HashedLeaf> group = items.subspan(i, j - i);
        i = j;
        const unsigned at = slot_of(*copy, bit);
        if ((copy->bitmap & (1u << bit)) == 0) {
            copy->bitmap |= 1u << bit;
            if (group.size() == 1) {
                copy->slots.emplace(copy->slots.begin() + at, group[0].leaf);
                ++added;
            } else {
                copy->slots.emplace(copy->slots.begin() + at, with_entries(nullptr, group, level + 1, added));
            }
            continue;
        }
        auto& s = copy->slots[at];
        if (auto* existing = std::get_if<VvLeaf>(&s)) {
            if (group.size() == 1 && existing->peer == group[0].leaf.peer) {
                existing->counter = group[0].leaf.counter;
                continue;
            }
            // The leaf moves a level down beside the group, unless the group sets it.
            const VvLeaf old = *existing;
            // Built from an empty node, so every peer in the group counts as new, even one equal
            // to the old leaf's. With A held and a group of A and B, two are counted and one is
            // taken back, a net gain of one.
            NodePtr below = with_entries(nullptr, group, level + 1, added);
            const bool reset = std::any_of(group.begin(), group.end(),
                                           [&](const HashedLeaf& g) { return g.leaf.peer == old.peer; });
            if (reset) {
                --added;  // counted as new below, but it was held here
            } else {
                bool ignored = false;
                below = with_entry(below.get(), mix(old.peer), old, level + 1, ignored);
            }
            s = std::move(below);
            continue;
        }
        s = with_entries(std::get<NodePtr>(s).get(), group, level + 1, added);
    }
    return copy;
}

// Visits leaves in order of their hash chunks, not of their peers.
void walk(const VvTrieNode* node, void (*cb)(void*, PeerID, Counter), void* ctx) {
    if (node == nullptr) return;
    for (const auto& s : node->slots) {
        if (const auto* leaf = std::get_if<VvLeaf>(&s)) {
            cb(ctx, leaf->peer, leaf->counter);
        } else {
            walk(std::get<NodePtr>(s).get(), cb, ctx);
        }
    }
}

}  // namespace

SharedVersionVector SharedVersionVector::from(const VersionVector& vv) {
    SharedVersionVector out;
    for (const auto& [peer, c] : vv.entries()) out.set(peer, c);
    return out;
}

VersionVector SharedVersionVector::to_version_vector() const {
    VersionVector::Map map;
    map.reserve(size_);
    for_each([&](PeerID p, Counter c) { map.emplace_back(p, c); });
    return VersionVector(std::move(map));
}

Counter SharedVersionVector::get(PeerID peer) const noexcept {
    const VvLeaf* leaf = find(root_.get(), mix(peer), peer);
    return leaf == nullptr ? 0 : leaf->counter;
}

// Overwrites whatever is held, so it can also lower a counter; raise_to is the call that does not.
void SharedVersionVector::set(PeerID peer, Counter end) {
    bool added = false;
    root_ = with_entry(root_.get(), mix(peer), VvLeaf{peer, end}, 0, added);
    if (added) ++size_;
}

void SharedVersionVector::raise_to(PeerID peer, Counter counter) {
    const VvLeaf* leaf = find(root_.get(), mix(peer), peer);
    if (leaf == nullptr) {
        if (counter > 0) set(peer, counter);
    } else if (leaf->counter < counter) {
        set(peer, counter);
    }
}

void SharedVersionVector::merge(const VersionVector& other) {
    for (const auto& [peer, c] : other.entries()) {
        // Checking first avoids copying a path for a counter that would not rise. A missing peer
        // is stored whatever its counter, 0 included.
        const VvLeaf* leaf = find(root_.get(), mix(peer), peer);
        if (leaf == nullptr || leaf->counter < c) set(peer, c);
    }
}

// Raises several peers with one rebuild. The entries must name distinct peers, as with_entries
// requires, and each is checked against the trie as it was before the call.
void SharedVersionVector::raise_all(std::span<const std::pair<PeerID, Counter>> entries) {
    std::array<HashedLeaf, 8> few;
    std::vector<HashedLeaf> many;
    std::size_t n = 0;
    for (const auto& [peer, c] : entries) {
        const std::uint64_t h = mix(peer);
        const VvLeaf* leaf = find(root_.get(), h, peer);
        // Drops what would change nothing: a held counter that is already as high, or an absent
        // peer with 0 or less. If all are dropped, the root stays the same node.
        if (leaf != nullptr ? leaf->counter >= c : c <= 0) continue;
        if (n < few.size()) {
            few[n] = HashedLeaf{h, VvLeaf{peer, c}};
        } else {
            // Up to eight items stay on the stack. The ninth copies those eight over first, so
            // many then holds the full list and few is no longer read.
            if (many.empty()) many.assign(few.begin(), few.end());
            many.push_back(HashedLeaf{h, VvLeaf{peer, c}});
        }
        ++n;
    }
    if (n == 0) return;
    const std::span<HashedLeaf> items = n <= few.size() ? std::span<HashedLeaf>(few.data(), n) : std::span<HashedLeaf>(many);
    // size_ is passed as the running count, so new peers are added to it directly.
    root_ = with_entries(root_.get(), items, 0, size_);
}

void SharedVersionVector::for_each_entry(void (*cb)(void*, PeerID, Counter), void* ctx) const {
    walk(root_.get(), cb, ctx);
}

}  // namespace vesk
