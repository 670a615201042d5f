/*
 * Gives a container's diff its numeric code, its name, an emptiness test and a debug text. All of
 * them switch on the kind, and the accessor for that kind then yields the payload. The emptiness
 * test matters beyond display: the diff computation leaves out a container whose diff is empty
 * unless the container was recreated.
 */
#include "vesk/history/diff_calc/container_diff.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"

namespace vesk {

// Codes are spelled out rather than cast, so reordering the enumerators leaves them unchanged.
// container_diff_kind_from_code is the exact inverse, and a new kind has to go into both.
std::uint8_t to_code(ContainerDiffKind k) noexcept {
    switch (k) {
        case ContainerDiffKind::ListRaw: return 0;
        case ContainerDiffKind::RichtextRaw: return 1;
        case ContainerDiffKind::Map: return 2;
        case ContainerDiffKind::Tree: return 3;
        case ContainerDiffKind::MovableList: return 4;
        case ContainerDiffKind::Counter: return 5;
        case ContainerDiffKind::Unknown: return 6;
    }
    return 6;
}

// A code above 6 gives nullopt instead of Unknown, so a caller can tell an invalid code from the
// valid code 6.
std::optional<ContainerDiffKind> container_diff_kind_from_code(std::uint8_t code) noexcept {
    switch (code) {
        case 0: return ContainerDiffKind::ListRaw;
        case 1: return ContainerDiffKind::RichtextRaw;
        case 2: return ContainerDiffKind::Map;
        case 3: return ContainerDiffKind::Tree;
        case 4: return ContainerDiffKind::MovableList;
        case 5: return ContainerDiffKind::Counter;
        case 6: return ContainerDiffKind::Unknown;
        default: return std::nullopt;
    }
}

std::string to_string(ContainerDiffKind k) {
    switch (k) {
        case ContainerDiffKind::ListRaw: return "ListRaw";
        case ContainerDiffKind::RichtextRaw: return "RichtextRaw";
        case ContainerDiffKind::Map: return "Map";
        case ContainerDiffKind::Tree: return "Tree";
        case ContainerDiffKind::MovableList: return "MovableList";
        case ContainerDiffKind::Counter: return "Counter";
        case ContainerDiffKind::Unknown: return "Unknown";
    }
    return "Unknown";
}

bool ContainerDiff::is_empty() const {
    switch (kind()) {
        case ContainerDiffKind::ListRaw: return as_list()->empty();
        // The text payload may be null, which counts as empty here and prints as an empty list in
        // debug_string.
        case ContainerDiffKind::RichtextRaw: return as_richtext() == nullptr || as_richtext()->empty();
        case ContainerDiffKind::Map: return as_map()->updated.empty();
        case ContainerDiffKind::Tree: return as_tree()->empty();
        case ContainerDiffKind::MovableList: {
            const auto* d = as_movable_list();
            // One half is enough to keep the diff: an empty list delta with a single changed
            // element still gives false.
            return d->list.empty() && d->elements.empty();
        }
        case ContainerDiffKind::Counter:
            // Rounding can leave a trace where changes cancel out: 0.1 + 0.2 - 0.3 gives about
            // 5.6e-17, which is below the epsilon of about 2.2e-16 and counts as empty, while
            // 1e-15 is kept.
            return std::fabs(as_counter()->amount) < std::numeric_limits<double>::epsilon();
        case ContainerDiffKind::Unknown: return true;
    }
    return true;
}

std::string debug_string(const ContainerDiff& d) {
    switch (d.kind()) {
        case ContainerDiffKind::ListRaw: return fmt::format("ListRaw({})", debug_string(*d.as_list()));
        case ContainerDiffKind::RichtextRaw: {
            std::string out = "RichtextRaw([";
            bool first = true;
            if (d.as_richtext() == nullptr) return out + "])";
            for (const auto& item : d.as_richtext()->items()) {
                if (!first) out += ", ";
                first = false;
                out += RichtextRawDelta::Ops::debug(item);
            }
            return out + "])";
        }
        case ContainerDiffKind::Map: {
            std::string out = "Map({";
            bool first = true;
            for (const auto& [key, change] : d.as_map()->updated) {
                if (!first) out += ", ";
                first = false;
                out += ve_core::debug_quote(key.as_str());
                out += ": ";
                if (std::holds_alternative<MapRemove>(change)) {
                    out += "Remove";
                } else {
                    const auto& v = std::get<MapValue>(change);
                    // A write without a value prints None and keeps its id, which sets it apart
                    // from Remove, printed without one.
                    out += v.value ? fmt::format("Some({})", debug_string(*v.value)) : std::string("None");
                    out += fmt::format(" {}", v.idlp());
                }
            }
            return out + "})";
        }
        case ContainerDiffKind::Tree: return "Tree([])";
        case ContainerDiffKind::MovableList: return fmt::format("MovableList({})", debug_string(*d.as_movable_list()));
        case ContainerDiffKind::Counter: return fmt::format("Counter({})", d.as_counter()->amount);
        case ContainerDiffKind::Unknown: return "Unknown";
    }
    return "Unknown";
}

}  // namespace vesk
