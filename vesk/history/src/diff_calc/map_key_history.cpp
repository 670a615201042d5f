#include "vesk/history/diff_calc/map_key_history.hpp"

#include <algorithm>

namespace vesk {

void MapKeyHistory::insert(std::uint32_t key, MapWrite write) {
    auto [it, added] = slot_of_.try_emplace(key, static_cast<std::uint32_t>(keys_.size()));
    if (added) keys_.push_back(Key{key, {}});
    std::vector<MapWrite>& writes = keys_[it->second].writes;
    const IdLp stamp{write.peer, write.lamport};
    // Writes mostly arrive in stamp order: look from the back.
    auto pos = writes.end();
    while (pos != writes.begin()) {
        const MapWrite& prev = *(pos - 1);
        const IdLp at{prev.peer, prev.lamport};
        if (at == stamp) return;
        if (at < stamp) break;
        --pos;
    }
    writes.insert(pos, std::move(write));
    ++writes_;
}

void MapKeyHistory::order_keys(const std::vector<InternalString>& names) {
    if (ordered_ == keys_.size()) return;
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

}  // namespace vesk
