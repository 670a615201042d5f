#include "vesk/history/diff_calc/map_key_history.hpp"

#include <algorithm>

namespace vesk {

void MapKeyHistory::insert(std::uint32_t key, PeerID peer, Lamport lamport, Counter counter) {
    add(key, MapWrite{peer_index(peer), lamport, counter});
}

void MapKeyHistory::insert_stored(std::uint32_t key, PeerID peer, Lamport lamport,
                                  std::optional<VeskValue> value) {
    const auto index = static_cast<Counter>(stored_.size());
    if (add(key, MapWrite{peer_index(peer) | MapWrite::kStored, lamport, index})) stored_.push_back(std::move(value));
}

std::uint32_t MapKeyHistory::peer_index(PeerID peer) {
    auto [it, added] = peer_index_.try_emplace(peer, static_cast<std::uint32_t>(peers_.size()));
    if (added) peers_.push_back(peer);
    return it->second;
}

bool MapKeyHistory::add(std::uint32_t key, MapWrite write) {
    auto [it, added] = slot_of_.try_emplace(key, static_cast<std::uint32_t>(keys_.size()));
    if (added) keys_.push_back(Key{key, static_cast<std::uint32_t>(slots_.size()), 0, 0});
    Key& k = keys_[it->second];
    const IdLp stamp = this->stamp(write);
    // Writes mostly arrive in stamp order: look from the back.
    std::uint32_t pos = k.size;
    while (pos > 0) {
        const IdLp at = this->stamp(slots_[k.begin + pos - 1]);
        if (at == stamp) return false;
        if (at < stamp) break;
        --pos;
    }
    if (k.size == k.capacity) grow(k);
    MapWrite* region = slots_.data() + k.begin;
    std::copy_backward(region + pos, region + k.size, region + k.size + 1);
    region[pos] = write;
    ++k.size;
    ++writes_;
    return true;
}

void MapKeyHistory::grow(Key& k) {
    const std::uint32_t capacity = k.capacity == 0 ? 1 : k.capacity * 2;
    // The region at the end of the array grows in place.
    if (k.begin >= packed_end_ && k.begin + k.capacity == slots_.size()) {
        slots_.resize(k.begin + capacity);
        out_of_place_ += capacity - k.capacity;
        k.capacity = capacity;
        return;
    }
    // Otherwise the key moves to the end; a region laid out in order is now a hole.
    if (k.begin < packed_end_) out_of_place_ += k.capacity;
    const auto begin = static_cast<std::uint32_t>(slots_.size());
    slots_.resize(slots_.size() + capacity);
    std::copy_n(slots_.begin() + k.begin, k.size, slots_.begin() + begin);
    out_of_place_ += capacity;
    k.begin = begin;
    k.capacity = capacity;
}

void MapKeyHistory::lay_out_in_key_order() {
    std::vector<MapWrite> laid;
    laid.reserve(writes_);
    for (Key& k : keys_) {
        const auto begin = static_cast<std::uint32_t>(laid.size());
        laid.insert(laid.end(), slots_.begin() + k.begin, slots_.begin() + k.begin + k.size);
        k.begin = begin;
        k.capacity = k.size;
    }
    slots_ = std::move(laid);
    packed_end_ = slots_.size();
    out_of_place_ = 0;
}

void MapKeyHistory::order_keys(const std::vector<InternalString>& names) {
    if (ordered_ != keys_.size()) {
        auto by_name = [&](const Key& a, const Key& b) { return names[a.key] < names[b.key]; };
        const auto mid = keys_.begin() + static_cast<std::ptrdiff_t>(ordered_);
        std::sort(mid, keys_.end(), by_name);
        // Only the keys from the first new one on change place.
        const std::size_t first_moved =
            static_cast<std::size_t>(std::upper_bound(keys_.begin(), mid, *mid, by_name) - keys_.begin());
        std::inplace_merge(keys_.begin(), mid, keys_.end(), by_name);
        for (std::size_t i = first_moved; i < keys_.size(); ++i) slot_of_[keys_[i].key] = static_cast<std::uint32_t>(i);
        ordered_ = keys_.size();
    }
    // Laying out again costs a pass over the writes, paid for by the inserts that put
    // an eighth of the array out of place.
    if (out_of_place_ > 0 && out_of_place_ >= slots_.size() / 8) lay_out_in_key_order();
}

std::vector<Counter> MapKeyHistory::version_ends(const VersionVector& vv) const {
    std::vector<Counter> ends(peers_.size());
    for (std::size_t i = 0; i < peers_.size(); ++i) ends[i] = vv.get(peers_[i]);
    return ends;
}

}  // namespace vesk
