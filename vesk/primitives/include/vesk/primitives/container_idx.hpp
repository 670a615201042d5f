#pragma once
// The document arena's 32-bit number for a container:
//   bits 0–26  the arena index (at most 2^27 − 1 containers);
//   known kinds: bit 31 clear, bits 27–30 the kind code 0–5;
//   Unknown(k): bit 31 set, bits 27–30 k AND 0xF.
// Reading: bit 31 set → Unknown(bits 27–30); bit 31 clear and code 6–15 → Unknown(code).
// The full Unknown kind comes from the arena's ContainerID, never from the index.
#include <cstdint>
#include <functional>
#include <string>

#include "vesk/primitives/container_type.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/hash.hpp"

namespace vesk {

class ContainerIdx {
public:
    static constexpr std::uint32_t kMaxIndex = (1u << 27) - 1;

    // An index above kMaxIndex is a fatal stop: it would change the container's kind.
    // (The arena refuses the registration with an error before it gets here.)
    static ContainerIdx from_index_and_type(std::uint32_t index, ContainerType type);
    static constexpr ContainerIdx from_raw(std::uint32_t raw) noexcept { return ContainerIdx(raw); }

    constexpr std::uint32_t to_index() const noexcept { return raw_ & kMaxIndex; }
    constexpr ContainerType get_type() const noexcept {
        if ((raw_ & 0x80000000u) != 0) return ContainerType::unknown(static_cast<std::uint8_t>((raw_ >> 27) & 0xFu));
        return ContainerType::from_code(static_cast<std::uint8_t>((raw_ >> 27) & 0xFu));
    }
    constexpr std::uint32_t raw() const noexcept { return raw_; }

    friend constexpr bool operator==(const ContainerIdx&, const ContainerIdx&) = default;
    friend constexpr auto operator<=>(const ContainerIdx&, const ContainerIdx&) = default;

private:
    explicit constexpr ContainerIdx(std::uint32_t raw) noexcept : raw_(raw) {}
    std::uint32_t raw_;
};

// ContainerIdx(Text 5); there is no other text form.
std::string debug_string(const ContainerIdx& idx);
inline std::string to_string(const ContainerIdx& idx) { return debug_string(idx); }

}  // namespace vesk

VESK_FORMATTER(vesk::ContainerIdx);

template <>
struct std::hash<vesk::ContainerIdx> {
    std::size_t operator()(const vesk::ContainerIdx& i) const noexcept { return vesk::hash_mix(i.raw(), 0); }
};
