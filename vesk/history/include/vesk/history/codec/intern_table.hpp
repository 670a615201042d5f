#pragma once
// An insertion-ordered table handing out dense indexes: encoders register peers, keys
// and positions once and write the list as their table. The first registration of a
// value keeps its index.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "vesk/primitives/hash.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

// Byte-wise hashing for tables of positions (byte strings compared by their bytes).
struct ByteVecHash {
    std::size_t operator()(const std::vector<std::uint8_t>& b) const noexcept { return hash_bytes(b.data(), b.size()); }
};

template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>>
class InternTable {
public:
    // The value's index; a new value is appended.
    std::size_t register_value(const T& value) {
        auto it = index_.find(value);
        if (it != index_.end()) return it->second;
        std::size_t index = list_.size();
        list_.push_back(value);
        index_.emplace(value, index);
        return index;
    }

    // Values in index order.
    const std::vector<T>& list() const noexcept { return list_; }
    std::size_t size() const noexcept { return list_.size(); }
    bool empty() const noexcept { return list_.empty(); }

private:
    std::vector<T> list_;
    std::unordered_map<T, std::size_t, Hash, Eq> index_;
};

}  // namespace vesk
