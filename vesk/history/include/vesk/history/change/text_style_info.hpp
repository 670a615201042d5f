#pragma once
// The style flags a style mark carries: bit 1 (value 2) expands the mark over text
// inserted at its start, bit 2 (value 4) over text inserted at its end. Other bits are
// carried unchanged.
#include <cstdint>
#include <string>

#include "vesk/primitives/format.hpp"

namespace vesk {

struct TextStyleInfo {
    std::uint8_t data = 0;

    static constexpr std::uint8_t kExpandBefore = 0x02;
    static constexpr std::uint8_t kExpandAfter = 0x04;

    static constexpr TextStyleInfo from_byte(std::uint8_t b) noexcept { return TextStyleInfo{b}; }
    constexpr std::uint8_t to_byte() const noexcept { return data; }
    constexpr bool expand_before() const noexcept { return (data & kExpandBefore) != 0; }
    constexpr bool expand_after() const noexcept { return (data & kExpandAfter) != 0; }

    friend constexpr bool operator==(const TextStyleInfo&, const TextStyleInfo&) = default;
};

// TextStyleInfo { data: 0b110, expand_before: true, expand_after: true }
std::string debug_string(const TextStyleInfo& info);
inline std::string to_string(const TextStyleInfo& info) { return debug_string(info); }

}  // namespace vesk

VESK_FORMATTER(vesk::TextStyleInfo);
