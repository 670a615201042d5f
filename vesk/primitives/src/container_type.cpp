/*
 * Maps container types to small index numbers and back, and names them. The two index switches
 * must stay in step, or a type would come back as another.
 */
#include "vesk/primitives/container_type.hpp"

#include <fmt/format.h>

namespace vesk {

std::uint8_t ContainerType::to_index() const noexcept {
    switch (kind_) {
        case ContainerKind::Text: return 0;
        case ContainerKind::Map: return 1;
        case ContainerKind::List: return 2;
        case ContainerKind::MovableList: return 3;
        case ContainerKind::Tree: return 4;
        case ContainerKind::Counter: return 5;
        // An unknown type carries its own number, which serves as the index.
        case ContainerKind::Unknown: return unknown_;
    }
    return unknown_;
}

ContainerType ContainerType::from_index(std::uint8_t index) noexcept {
    switch (index) {
        case 0: return Text;
        case 1: return Map;
        case 2: return List;
        case 3: return MovableList;
        case 4: return Tree;
        case 5: return Counter;
        // Numbers above 5 are kept instead of rejected, so an index such as 9 becomes an unknown
        // type made from 9.
        default: return unknown(index);
    }
}

std::string to_string(const ContainerType& t) {
    switch (t.kind()) {
        case ContainerKind::Map: return "Map";
        case ContainerKind::List: return "List";
        case ContainerKind::Text: return "Text";
        case ContainerKind::Tree: return "Tree";
        case ContainerKind::MovableList: return "MovableList";
        case ContainerKind::Counter: return "Counter";
        case ContainerKind::Unknown: break;
    }
    return fmt::format("Unknown({})", t.unknown_kind());
}

}  // namespace vesk
