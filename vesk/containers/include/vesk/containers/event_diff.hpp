#pragma once
// What containers report to subscribers, and how the reports of one container within
// one batch fold into one.
//
// The map's event is the set of keys a change touched, each with its new value (or
// none for a deleted key) and the stamp of the write; keys are kept in byte order so
// every output built from it is deterministic. A tree's event is the ordered list of
// node changes. A counter's event is the amount it grew by.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ve_core/expected.hpp"
#include "vesk/containers/delta_types.hpp"
#include "vesk/document/refs/value_or_child.hpp"
#include "vesk/primitives/flat_map.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

struct ResolvedMapValue {
    std::optional<ValueOrChild> value;  // none: the key is deleted
    IdLp idlp;
};

// The keys of a map event, in key order. Most events name one key (one write, one
// remote step per map), which the flat map holds inline.
using ResolvedMapEntries = FlatMap<InternalString, ResolvedMapValue>;

struct ResolvedMapDelta {
    ResolvedMapEntries updated;

    // Per key, the write with the greater (lamport, peer) wins; on a tie the first stays.
    static ResolvedMapDelta compose(ResolvedMapDelta first, ResolvedMapDelta second);
};

// ResolvedMapDelta { updated: {"a": Some(I64(1)) L4@2, "b": None L9@3} }
std::string debug_string(const ResolvedMapDelta& delta);

// --- tree events: plain data carried from the tree state to subscribers ---

// A node's parent as events name it: none for the tree's root level; the reserved
// deleted-root id for the deleted nodes.
using TreeEventParent = std::optional<TreeID>;

struct TreeCreate {
    TreeEventParent parent;
    std::uint64_t index = 0;
    FractionalIndex position;
};
struct TreeMove {
    TreeEventParent parent;
    std::uint64_t index = 0;
    FractionalIndex position;
    TreeEventParent old_parent;
    std::uint64_t old_index = 0;
};
struct TreeDelete {
    TreeEventParent old_parent;
    std::uint64_t old_index = 0;
};
using TreeEventAction = std::variant<TreeCreate, TreeMove, TreeDelete>;

struct TreeDiffItem {
    TreeID target;
    TreeEventAction action;
};

struct TreeDiff {
    std::vector<TreeDiffItem> items;
};

// An unknown container's event carries nothing.
struct UnknownEvent {};

// One container's change as events carry it. Its kind numbering (List 0, Text 1, Map 2,
// Tree 3, Counter 4, Unknown 5) is the variant's order.
//
// The list and text deltas are held out of line: they are larger than every other kind
// together, and a step's entries and a batch's events, mostly maps and counters, would
// each carry their size. A delta allocates its own tree anyway, so the box is one more
// block beside it.
class EventDiff {
public:
    enum class Kind : std::uint8_t { List = 0, Text = 1, Map = 2, Tree = 3, Counter = 4, Unknown = 5 };
    using Variant = std::variant<std::unique_ptr<ListDelta>, std::unique_ptr<TextDelta>, ResolvedMapDelta, TreeDiff,
                                 double, UnknownEvent>;

    EventDiff(ListDelta d) : v_(std::make_unique<ListDelta>(std::move(d))) {}   // NOLINT
    EventDiff(TextDelta d) : v_(std::make_unique<TextDelta>(std::move(d))) {}   // NOLINT
    EventDiff(ResolvedMapDelta d) : v_(std::move(d)) {}   // NOLINT
    EventDiff(TreeDiff d) : v_(std::move(d)) {}           // NOLINT
    EventDiff(UnknownEvent d) : v_(d) {}                   // NOLINT
    static EventDiff counter(double increment) { return EventDiff(Variant(std::in_place_index<4>, increment)); }

    EventDiff(EventDiff&&) noexcept = default;
    EventDiff& operator=(EventDiff&&) noexcept = default;
    EventDiff clone() const;

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    static std::uint8_t to_code(Kind k) noexcept { return static_cast<std::uint8_t>(k); }
    static std::optional<Kind> kind_from_code(std::uint8_t code) noexcept;

    // None for another kind (and for a diff moved from).
    const ListDelta* as_list() const noexcept {
        const auto* box = std::get_if<0>(&v_);
        return box != nullptr ? box->get() : nullptr;
    }
    const TextDelta* as_text() const noexcept {
        const auto* box = std::get_if<1>(&v_);
        return box != nullptr ? box->get() : nullptr;
    }
    const ResolvedMapDelta* as_map() const noexcept { return std::get_if<ResolvedMapDelta>(&v_); }
    // For filling a map event where it lies.
    ResolvedMapDelta* as_map_mut() noexcept { return std::get_if<ResolvedMapDelta>(&v_); }
    const TreeDiff* as_tree() const noexcept { return std::get_if<TreeDiff>(&v_); }
    const double* as_counter() const noexcept { return std::get_if<double>(&v_); }
    bool is_unknown() const noexcept { return kind() == Kind::Unknown; }
    const Variant& variant() const noexcept { return v_; }

    // Nothing to report. A list or text delta is empty only without items: a delta
    // that only deletes changes the sequence. A counter is empty below 2^-52 (NaN is
    // not empty); an unknown diff always.
    bool is_empty() const;

    // The single diff that has the effect of `first` then `second`. Two diffs of
    // different kinds do not compose: the failure hands `first` back unchanged. Two
    // unknown diffs compose to an unknown diff.
    static ve_core::expected<EventDiff, EventDiff> compose(EventDiff first, EventDiff second);

private:
    explicit EventDiff(Variant v) : v_(std::move(v)) {}
    Variant v_;
};

std::string to_string(EventDiff::Kind k);
std::string debug_string(const TreeDiffItem& item);
std::string debug_string(const EventDiff& diff);

}  // namespace vesk
