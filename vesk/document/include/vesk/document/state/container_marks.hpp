#pragma once
// A set of containers by arena index: one bit each, plus the list of those marked so
// that emptying it costs what was marked. Marking allocates only as the bits and the
// list grow, never per container.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "vesk/primitives/container_idx.hpp"

namespace vesk {

class ContainerMarks {
public:
    bool contains(ContainerIdx idx) const noexcept {
        const std::uint32_t i = idx.to_index();
        return i / 64 < words_.size() && ((words_[i / 64] >> (i % 64)) & 1u) != 0;
    }
    void insert(ContainerIdx idx) {
        const std::uint32_t i = idx.to_index();
        if (i / 64 >= words_.size()) words_.resize(std::max<std::size_t>(i / 64 + 1, 2 * words_.size()), 0);
        std::uint64_t& w = words_[i / 64];
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if ((w & bit) != 0) return;
        w |= bit;
        marked_.push_back(i);
    }
    void erase(ContainerIdx idx) noexcept {
        const std::uint32_t i = idx.to_index();
        if (i / 64 < words_.size()) words_[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    }
    bool empty() const noexcept { return marked_.empty(); }
    void clear() noexcept {
        for (std::uint32_t i : marked_) words_[i / 64] &= ~(std::uint64_t{1} << (i % 64));
        marked_.clear();
    }
    // Back to nothing held at all.
    void release() noexcept {
        std::vector<std::uint64_t>().swap(words_);
        std::vector<std::uint32_t>().swap(marked_);
    }

private:
    std::vector<std::uint64_t> words_;
    // Each index marked since the last clear (an erased one may stay listed: clearing
    // its bit again is harmless).
    std::vector<std::uint32_t> marked_;
};

}  // namespace vesk
