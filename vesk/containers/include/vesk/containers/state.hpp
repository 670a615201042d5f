#pragma once
// The decoded state of one container, one alternative per kind, and the operations the
// document asks of every kind: value, emptiness, child membership, the whole content
// as an event, and local ops. The alternatives' order is the state kind numbering
// (List 0, MovableList 1, Map 2, Richtext 3, Tree 4, Counter 5, Unknown 6).
#include <cstdint>
#include <variant>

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

using ContainerStateVariant = std::variant<ListState, MovableListState, MapState, RichtextState, TreeState,
                                           CounterState, UnknownState>;

class ContainerState {
public:
    ContainerState(ListState s) : v_(std::move(s)) {}              // NOLINT
    ContainerState(MovableListState s) : v_(std::move(s)) {}       // NOLINT
    ContainerState(MapState s) : v_(std::move(s)) {}               // NOLINT
    ContainerState(RichtextState s) : v_(std::move(s)) {}          // NOLINT
    ContainerState(TreeState s) : v_(std::move(s)) {}              // NOLINT
    ContainerState(CounterState s) : v_(std::move(s)) {}           // NOLINT
    ContainerState(UnknownState s) : v_(std::move(s)) {}           // NOLINT
    ContainerState(ContainerState&&) noexcept = default;
    ContainerState& operator=(ContainerState&&) noexcept = default;

    // The empty state of the container `idx`, by the kind its index carries.
    static ContainerState new_empty(ContainerIdx idx, RichtextState::Config config, const TreeShared& tree_shared);

    record::StateKind kind() const noexcept { return static_cast<record::StateKind>(v_.index()); }
    ContainerIdx idx() const noexcept;

    template <class S>
    S* as() noexcept {
        return std::get_if<S>(&v_);
    }
    template <class S>
    const S* as() const noexcept {
        return std::get_if<S>(&v_);
    }
    ContainerStateVariant& variant() noexcept { return v_; }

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
    ContainerStateVariant v_;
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
