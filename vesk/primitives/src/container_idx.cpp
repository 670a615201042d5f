/*
 * Packs a container's index and type into one 32-bit value and prints such values.
 */
#include "vesk/primitives/container_idx.hpp"

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

ContainerIdx ContainerIdx::from_index_and_type(std::uint32_t index, ContainerType type) {
    if (index > kMaxIndex) {
        fatal(fmt::format("ContainerIdx index {} exceeds 2^27 - 1", index));
    }
    if (type.is_unknown()) {
        // Bit 31 marks unknown types and bits 27 to 30 hold the kind: kind 6 with index 1 gives
        // 0xB0000001.
        return ContainerIdx(0x80000000u | (static_cast<std::uint32_t>(type.unknown_kind() & 0xFu) << 27) | index);
    }
    return ContainerIdx((static_cast<std::uint32_t>(type.to_code()) << 27) | index);
}

std::string debug_string(const ContainerIdx& idx) {
    return fmt::format("ContainerIdx({} {})", to_string(idx.get_type()), idx.to_index());
}

}  // namespace vesk
