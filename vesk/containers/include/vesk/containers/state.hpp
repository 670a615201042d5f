#pragma once
// The decoded state of one container, one alternative per kind, and the operations the
// document asks of every kind: value, emptiness, child membership, the whole content
// as an event, and local ops. The alternatives' order is the state kind numbering
// (List 0, MovableList 1, Map 2, Richtext 3, Tree 4, Counter 5, Unknown 6).
#include <cstdint>
#include <type_traits>
#include <utility>

#include "vesk/containers/doc_access.hpp"
#include "vesk/containers/event_diff.hpp"
#include "vesk/containers/list/list_state.hpp"
#include "vesk/containers/map/counter_state.hpp"
#include "vesk/containers/map/map_state.hpp"
#include "vesk/containers/map/unknown_state.hpp"
#include "vesk/containers/movable_list/state.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/containers/tree/tree_state.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// What every new tree state of one document shares. Every tree makes plain keys, so
// nothing is shared yet.
struct TreeShared {};

// The decoded state of one container, held at its own kind's size: a one-key map's
// state costs a map state, not the largest state of any kind. The handle is one word
// (the kind rides in the pointer's low bits, free by the states' alignment); the state
// behind it never moves, so pointers from `as` stay valid while it lives.
class ContainerState {
public:
    ContainerState(ListState s);         // NOLINT
    ContainerState(MovableListState s);  // NOLINT
    ContainerState(MapState s);          // NOLINT
    ContainerState(RichtextState s);     // NOLINT
    ContainerState(TreeState s);         // NOLINT
    ContainerState(CounterState s);      // NOLINT
    ContainerState(UnknownState s);      // NOLINT
    ContainerState(ContainerState&& o) noexcept : bits_(std::exchange(o.bits_, o.bits_ & kKindMask)) {}
    ContainerState& operator=(ContainerState&& o) noexcept {
        if (this != &o) {
            reset();
            bits_ = std::exchange(o.bits_, o.bits_ & kKindMask);
        }
        return *this;
    }
    ContainerState(const ContainerState&) = delete;
    ContainerState& operator=(const ContainerState&) = delete;
    ~ContainerState() { reset(); }

    // The empty state of the container `idx`, by the kind its index carries.
    static ContainerState new_empty(ContainerIdx idx, RichtextState::Config config, const TreeShared& tree_shared);

    record::StateKind kind() const noexcept { return static_cast<record::StateKind>(bits_ & kKindMask); }
    ContainerIdx idx() const noexcept;

    template <class S>
    S* as() noexcept {
        return kind() == kind_of<S>() ? static_cast<S*>(ptr()) : nullptr;
    }
    template <class S>
    const S* as() const noexcept {
        return kind() == kind_of<S>() ? static_cast<const S*>(ptr()) : nullptr;
    }

    // The container's value; an unknown container's is Null.
    Result<VeskValue> get_value();
    // No content. Counter and unknown states are never empty; a text is empty without
    // elements (style anchors are content).
    bool is_state_empty() const;
    // Whether the state currently holds the child container (a map only while the
    // child's key still holds it).
    bool contains_child(const ContainerID& id) const;
    // The whole content as an event from empty.
    Result<EventDiff> to_diff(DocAccess& doc);
    // One local op: `raw` as the transaction received it, `stored` as the arena keeps
    // it (texts read their inserted text from it). Unknown containers refuse every op.
    Result<void> apply_local_op(const RawOpContent& raw, const OpContent& stored, IdFull id);

private:
    // A wrapper keeps its state in place, with no state until one is decoded or made.
    friend class ContainerWrapper;
    ContainerState() noexcept = default;
    bool holds_state() const noexcept { return ptr() != nullptr; }

    template <class S>
    static constexpr record::StateKind kind_of() noexcept {
        if constexpr (std::is_same_v<S, ListState>) return record::StateKind::List;
        else if constexpr (std::is_same_v<S, MovableListState>) return record::StateKind::MovableList;
        else if constexpr (std::is_same_v<S, MapState>) return record::StateKind::Map;
        else if constexpr (std::is_same_v<S, RichtextState>) return record::StateKind::Richtext;
        else if constexpr (std::is_same_v<S, TreeState>) return record::StateKind::Tree;
        else if constexpr (std::is_same_v<S, CounterState>) return record::StateKind::Counter;
        else {
            static_assert(std::is_same_v<S, UnknownState>, "not a container state");
            return record::StateKind::Unknown;
        }
    }
    // Calls `f` with the state as its own type (there must be one).
    template <class F>
    decltype(auto) visit(F&& f);
    template <class F>
    decltype(auto) visit(F&& f) const;
    void reset() noexcept;
    void* ptr() const noexcept { return reinterpret_cast<void*>(bits_ & ~kKindMask); }  // NOLINT
    template <class S>
    void hold(S* s) noexcept {
        static_assert(alignof(S) > kKindMask, "the kind needs the pointer's low bits");
        bits_ = reinterpret_cast<std::uintptr_t>(s) | static_cast<std::uintptr_t>(kind_of<S>());  // NOLINT
    }

    static constexpr std::uintptr_t kKindMask = 7;
    std::uintptr_t bits_ = static_cast<std::uintptr_t>(record::StateKind::Unknown);
};

// The children an event makes visible: the containers it inserts into a list or sets
// under a map key, and the meta maps of the tree nodes it creates (ids, to be
// registered by the caller).
struct EventChildren {
    std::vector<ContainerIdx> idxs;
    std::vector<ContainerID> tree_meta_ids;
};
EventChildren event_children(const EventDiff& diff);

// The error of the tree paths that do not handle trees yet.
VeskError tree_not_implemented();

}  // namespace vesk
