#include "vesk/history/version/version_vector.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "vesk/history/codec/compact.hpp"

namespace vesk {

Counter VersionVector::get(PeerID peer) const noexcept {
    auto it = map_.find(peer);
    return it == map_.end() ? 0 : it->second;
}

void VersionVector::raise_to(PeerID peer, Counter counter) {
    auto it = map_.find(peer);
    if (it == map_.end()) {
        if (counter > 0) map_.emplace(peer, counter);
    } else if (it->second < counter) {
        it->second = counter;
    }
}

void VersionVector::merge(const VersionVector& other) {
    for (const auto& [peer, counter] : other.map_) {
        auto [it, inserted] = map_.emplace(peer, counter);
        if (!inserted && it->second < counter) it->second = counter;
    }
}

void VersionVector::merge(const SharedVersionVector& other) {
    other.for_each([this](PeerID peer, Counter counter) {
        auto [it, inserted] = map_.emplace(peer, counter);
        if (!inserted && it->second < counter) it->second = counter;
    });
}

bool VersionVector::eq(const VersionVector& other) const noexcept {
    for (const auto& [peer, c] : map_) {
        if (other.get(peer) != c) return false;
    }
    for (const auto& [peer, c] : other.map_) {
        if (get(peer) != c) return false;
    }
    return true;
}

VersionOrdering VersionVector::compare(const VersionVector& other) const noexcept {
    bool less = false;
    bool greater = false;
    auto note = [&](Counter mine, Counter theirs) {
        if (mine < theirs) less = true;
        if (mine > theirs) greater = true;
    };
    for (const auto& [peer, c] : map_) note(c, other.get(peer));
    for (const auto& [peer, c] : other.map_) {
        if (!map_.contains(peer)) note(0, c);
    }
    if (less && greater) return VersionOrdering::Concurrent;
    if (less) return VersionOrdering::Less;
    if (greater) return VersionOrdering::Greater;
    return VersionOrdering::Equal;
}

VersionVectorDiff VersionVector::diff(const VersionVector& other) const {
    VersionVectorDiff out;
    for (const auto& [peer, x] : map_) {
        auto it = other.map_.find(peer);
        if (it == other.map_.end()) {
            out.first.emplace(peer, CounterRange{0, x});
            continue;
        }
        Counter y = it->second;
        if (x > y) out.first.emplace(peer, CounterRange{y, x});
        if (x < y) out.second.emplace(peer, CounterRange{x, y});
    }
    for (const auto& [peer, y] : other.map_) {
        if (!map_.contains(peer)) out.second.emplace(peer, CounterRange{0, y});
    }
    return out;
}

MissingSpans VersionVector::missing_spans(const VersionVector& other) const noexcept {
    return MissingSpans(map_, other.map_);
}

std::optional<IdSpan> MissingSpans::next() noexcept {
    while (it_ != end_) {
        auto [peer, a] = *it_;
        ++it_;
        Counter b = 0;
        if (!b_->empty()) {
            auto found = b_->find(peer);
            if (found != b_->end()) b = found->second;
        }
        if (a > b) return IdSpan{peer, CounterRange{b, a}};
    }
    return std::nullopt;
}

std::int64_t VersionVector::sum() const noexcept {
    std::int64_t total = 0;
    for (const auto& [peer, c] : map_) total += c;
    return total;
}

ByteVec VersionVector::encode() const {
    std::vector<std::pair<PeerID, Counter>> sorted(map_.begin(), map_.end());
    std::sort(sorted.begin(), sorted.end());
    ByteVec out;
    out.reserve(1 + sorted.size() * 8);
    compact::write_u64(out, sorted.size());
    for (const auto& [peer, c] : sorted) {
        compact::write_u64(out, peer);
        compact::write_i32(out, c);
    }
    return out;
}

ve_core::expected<VersionVector, CompactError> VersionVector::decode(ByteSpan bytes) {
    compact::Reader r(bytes);
    auto count = r.u64();
    if (!count.has_value()) return ve_core::unexpected(count.error());
    Map map;
    map.reserve(compact::reserve_bounded(*count, 16, r.remaining()));
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto peer = r.u64();
        if (!peer.has_value()) return ve_core::unexpected(peer.error());
        auto c = r.i32();
        if (!c.has_value()) return ve_core::unexpected(c.error());
        map[*peer] = *c;
    }
    return VersionVector(std::move(map));
}

// --- persistent trie: 32-way nodes over a bijective mix of the peer, so two peers
// always part within 13 levels and leaves never collide ---

namespace detail {

struct VvLeaf {
    PeerID peer;
    Counter counter;
};

struct VvTrieNode {
    std::uint32_t bitmap = 0;
    std::vector<std::variant<VvLeaf, std::shared_ptr<const VvTrieNode>>> slots;
};

}  // namespace detail

namespace {

using detail::VvLeaf;
using detail::VvTrieNode;
using NodePtr = std::shared_ptr<const VvTrieNode>;

std::uint64_t mix(PeerID p) noexcept {
    p ^= p >> 33;
    p *= 0xff51afd7ed558ccdull;
    p ^= p >> 33;
    return p;
}

unsigned chunk(std::uint64_t h, unsigned level) noexcept { return static_cast<unsigned>((h >> (5 * level)) & 31); }

unsigned slot_of(const VvTrieNode& n, unsigned bit) noexcept {
    return static_cast<unsigned>(std::popcount(n.bitmap & ((1u << bit) - 1)));
}

const VvLeaf* find(const VvTrieNode* node, std::uint64_t h, PeerID peer) noexcept {
    for (unsigned level = 0; node != nullptr; ++level) {
        unsigned bit = chunk(h, level);
        if ((node->bitmap & (1u << bit)) == 0) return nullptr;
        const auto& s = node->slots[slot_of(*node, bit)];
        if (const auto* leaf = std::get_if<VvLeaf>(&s)) return leaf->peer == peer ? leaf : nullptr;
        node = std::get<NodePtr>(s).get();
    }
    return nullptr;
}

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
            existing->counter = leaf.counter;
        } else {
            VvLeaf old = *existing;
            s = pair_node(old, mix(old.peer), leaf, h, level + 1);
            added = true;
        }
        return copy;
    }
    s = with_entry(std::get<NodePtr>(s).get(), h, leaf, level + 1, added);
    return copy;
}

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
    for_each([&](PeerID p, Counter c) { map.emplace(p, c); });
    return VersionVector(std::move(map));
}

Counter SharedVersionVector::get(PeerID peer) const noexcept {
    const VvLeaf* leaf = find(root_.get(), mix(peer), peer);
    return leaf == nullptr ? 0 : leaf->counter;
}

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
        const VvLeaf* leaf = find(root_.get(), mix(peer), peer);
        if (leaf == nullptr || leaf->counter < c) set(peer, c);
    }
}

void SharedVersionVector::for_each_entry(void (*cb)(void*, PeerID, Counter), void* ctx) const {
    walk(root_.get(), cb, ctx);
}

}  // namespace vesk
