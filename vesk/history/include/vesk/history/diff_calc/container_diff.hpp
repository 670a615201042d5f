#pragma once
// The difference a container calculator computes between two versions of one
// container, in the container kind's own raw form, and one entry of a diff result.
// Kinds (their numbers reach the document state, which dispatches on them):
//   0 ListRaw      a list delta whose inserts name value-table ranges or values
//   1 RichtextRaw  a text delta of text chunks and style anchors
//   2 Map          changed keys: Remove (absent at the target) or a write
//   3 Tree         a tree delta (filled by the tree calculator)
//   4 MovableList  item steps and the elements created, moved or set
//   5 Counter      the amount to add
//   6 Unknown      nothing
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vesk/containers/delta_types.hpp"
#include "vesk/containers/list_raw_delta.hpp"
#include "vesk/containers/map/map_state.hpp"
#include "vesk/containers/movable_list/state.hpp"
#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/containers/tree/tree_delta.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/primitives/container_idx.hpp"

namespace vesk {

struct CounterDiff {
    double amount = 0.0;
};

struct UnknownDiff {};

enum class ContainerDiffKind : std::uint8_t {
    ListRaw = 0,
    RichtextRaw = 1,
    Map = 2,
    Tree = 3,
    MovableList = 4,
    Counter = 5,
    Unknown = 6,
};

std::uint8_t to_code(ContainerDiffKind k) noexcept;
std::optional<ContainerDiffKind> container_diff_kind_from_code(std::uint8_t code) noexcept;
std::string to_string(ContainerDiffKind k);

class ContainerDiff {
public:
    // Alternatives in kind-number order. The text delta is held out of line: it is
    // larger than the others together, and every entry of a step would carry its size.
    using Variant = std::variant<ListRawDelta, std::unique_ptr<RichtextRawDelta>, MapRawDiff, TreeDelta,
                                 MovableListInnerDelta, CounterDiff, UnknownDiff>;

    ContainerDiff(ListRawDelta d) : v_(std::move(d)) {}                                   // NOLINT
    ContainerDiff(RichtextRawDelta d) : v_(std::make_unique<RichtextRawDelta>(std::move(d))) {}  // NOLINT
    ContainerDiff(MapRawDiff d) : v_(std::move(d)) {}              // NOLINT
    ContainerDiff(TreeDelta d) : v_(std::move(d)) {}                          // NOLINT
    ContainerDiff(MovableListInnerDelta d) : v_(std::move(d)) {}   // NOLINT
    ContainerDiff(CounterDiff d) : v_(d) {}                        // NOLINT
    ContainerDiff(UnknownDiff d) : v_(d) {}                        // NOLINT
    ContainerDiff(ContainerDiff&&) noexcept = default;
    ContainerDiff& operator=(ContainerDiff&&) noexcept = default;

    ContainerDiffKind kind() const noexcept { return static_cast<ContainerDiffKind>(v_.index()); }
    const Variant& variant() const noexcept { return v_; }
    Variant& variant() noexcept { return v_; }

    const ListRawDelta* as_list() const noexcept { return std::get_if<ListRawDelta>(&v_); }
    // None for another kind (and for a diff moved from).
    const RichtextRawDelta* as_richtext() const noexcept {
        const auto* box = std::get_if<1>(&v_);
        return box != nullptr ? box->get() : nullptr;
    }
    const MapRawDiff* as_map() const noexcept { return std::get_if<MapRawDiff>(&v_); }
    const TreeDelta* as_tree() const noexcept { return std::get_if<TreeDelta>(&v_); }
    const MovableListInnerDelta* as_movable_list() const noexcept { return std::get_if<MovableListInnerDelta>(&v_); }
    const CounterDiff* as_counter() const noexcept { return std::get_if<CounterDiff>(&v_); }

    // Nothing to apply: no list, text or tree items; no list items and no element
    // updates; no changed keys; a counter amount below the 64-bit float epsilon in
    // absolute value; always for Unknown.
    bool is_empty() const;

private:
    Variant v_;
};

std::string debug_string(const ContainerDiff& d);

// One container of a diff result. `recreated`: the container was created inside the
// range, so its whole state at the target is presented (it then may have no diff).
// `mode` is the one the container's calculator reported.
struct ContainerDiffEntry {
    ContainerIdx idx;
    bool recreated = false;
    std::optional<ContainerDiff> diff;
    DiffMode mode = DiffMode::Checkout;
};

}  // namespace vesk
