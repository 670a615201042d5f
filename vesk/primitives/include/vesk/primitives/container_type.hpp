#pragma once
// The kind of a container. Two numberings reach bytes and are kept behind explicit
// conversions (never the C++ enum's ordinal):
//   kind code  Map 0, List 1, Text 2, Tree 3, MovableList 4, Counter 5, Unknown(k) k
//     (container-id bytes, ContainerIdx type bits, record kind bytes, block tables);
//   type index Text 0, Map 1, List 2, MovableList 3, Tree 4, Counter 5, Unknown(k) k
//     (compact container ids inside compact values, handler kinds).
#include <cstdint>
#include <functional>
#include <string>

#include "vesk/primitives/format.hpp"

namespace vesk {

enum class ContainerKind : std::uint8_t { Map, List, Text, Tree, MovableList, Counter, Unknown };

class ContainerType {
public:
    static const ContainerType Map;
    static const ContainerType List;
    static const ContainerType Text;
    static const ContainerType Tree;
    static const ContainerType MovableList;
    static const ContainerType Counter;
    // A kind this version does not know, kept so that it encodes back to what was read.
    static constexpr ContainerType unknown(std::uint8_t kind) noexcept {
        return ContainerType(ContainerKind::Unknown, kind);
    }

    constexpr ContainerKind kind() const noexcept { return kind_; }
    constexpr bool is_unknown() const noexcept { return kind_ == ContainerKind::Unknown; }
    // The carried kind of an Unknown type (0 for known kinds).
    constexpr std::uint8_t unknown_kind() const noexcept { return unknown_; }

    // Inline: every container-state lookup reads the kind back from the index bits.
    constexpr std::uint8_t to_code() const noexcept;
    static constexpr ContainerType from_code(std::uint8_t code) noexcept;
    std::uint8_t to_index() const noexcept;
    static ContainerType from_index(std::uint8_t index) noexcept;

    friend constexpr bool operator==(const ContainerType&, const ContainerType&) = default;

private:
    constexpr ContainerType(ContainerKind k, std::uint8_t unknown) noexcept : kind_(k), unknown_(unknown) {}
    ContainerKind kind_;
    std::uint8_t unknown_;
};

inline constexpr ContainerType ContainerType::Map{ContainerKind::Map, 0};
inline constexpr ContainerType ContainerType::List{ContainerKind::List, 0};
inline constexpr ContainerType ContainerType::Text{ContainerKind::Text, 0};
inline constexpr ContainerType ContainerType::Tree{ContainerKind::Tree, 0};
inline constexpr ContainerType ContainerType::MovableList{ContainerKind::MovableList, 0};
inline constexpr ContainerType ContainerType::Counter{ContainerKind::Counter, 0};

constexpr std::uint8_t ContainerType::to_code() const noexcept {
    switch (kind_) {
        case ContainerKind::Map: return 0;
        case ContainerKind::List: return 1;
        case ContainerKind::Text: return 2;
        case ContainerKind::Tree: return 3;
        case ContainerKind::MovableList: return 4;
        case ContainerKind::Counter: return 5;
        case ContainerKind::Unknown: return unknown_;
    }
    return unknown_;
}

constexpr ContainerType ContainerType::from_code(std::uint8_t code) noexcept {
    switch (code) {
        case 0: return Map;
        case 1: return List;
        case 2: return Text;
        case 3: return Tree;
        case 4: return MovableList;
        case 5: return Counter;
        default: return unknown(code);
    }
}

// "Map", "List", "Text", "Tree", "MovableList", "Counter", "Unknown(6)"; the Debug form is the same.
std::string to_string(const ContainerType& t);
inline std::string debug_string(const ContainerType& t) { return to_string(t); }

}  // namespace vesk

VESK_FORMATTER(vesk::ContainerType);

template <>
struct std::hash<vesk::ContainerType> {
    std::size_t operator()(const vesk::ContainerType& t) const noexcept {
        return (static_cast<std::size_t>(t.kind()) << 8) | t.unknown_kind();
    }
};
