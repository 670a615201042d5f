/*
 * Holds one container's state behind a single handle that owns a heap object and knows which
 * concrete type it is. Calls switch on kind(), cast the untyped pointer back to that type and
 * forward to it, so the kind and the pointee must always agree. States start from a ready value or
 * from new_empty, take local ops through apply_local_op, and are read through get_value or
 * to_diff. event_children then works on the resulting diff alone and gathers the child containers
 * it mentions.
 */
#include "vesk/containers/state.hpp"


namespace vesk {

VeskError tree_not_implemented() { return VeskError::not_implemented("tree"); }

// The handle owns the allocation made here until reset deletes it. The type passed to hold has to
// be the one visit later casts to for the same kind, since nothing checks the cast.
ContainerState::ContainerState(ListState s) { hold(new ListState(std::move(s))); }
ContainerState::ContainerState(MovableListState s) { hold(new MovableListState(std::move(s))); }
ContainerState::ContainerState(MapState s) { hold(new MapState(std::move(s))); }
ContainerState::ContainerState(RichtextState s) { hold(new RichtextState(std::move(s))); }
ContainerState::ContainerState(TreeState s) { hold(new TreeState(std::move(s))); }
ContainerState::ContainerState(CounterState s) { hold(new CounterState(std::move(s))); }
ContainerState::ContainerState(UnknownState s) { hold(new UnknownState(std::move(s))); }

// Every branch must give the same return type, because decltype(auto) deduces one type for the
// whole function. The pointer is dereferenced without a null check, so a handle that reset has
// emptied must not be visited.
template <class F>
decltype(auto) ContainerState::visit(F&& f) {
    void* p = ptr();
    switch (kind()) {
        case record::StateKind::List: return f(*static_cast<ListState*>(p));
        case record::StateKind::MovableList: return f(*static_cast<MovableListState*>(p));
        case record::StateKind::Map: return f(*static_cast<MapState*>(p));
        case record::StateKind::Richtext: return f(*static_cast<RichtextState*>(p));
        case record::StateKind::Tree: return f(*static_cast<TreeState*>(p));
        case record::StateKind::Counter: return f(*static_cast<CounterState*>(p));
        case record::StateKind::Unknown: break;
    }
    return f(*static_cast<UnknownState*>(p));
}

template <class F>
decltype(auto) ContainerState::visit(F&& f) const {
    // Reuses the mutable dispatch instead of repeating the switch. The cast does not open the
    // state to changes, because std::as_const hands f a const reference.
    return const_cast<ContainerState*>(this)->visit([&](auto& s) -> decltype(auto) { return f(std::as_const(s)); });
}

// Goes through visit so that delete sees the concrete type and runs its destructor; deleting the
// void pointer would be undefined behaviour.
void ContainerState::reset() noexcept {
    if (ptr() == nullptr) return;
    visit([](auto& s) { delete &s; });
    // Clears the pointer bits but keeps the kind bits, so a second reset finds null and returns
    // early instead of deleting twice.
    bits_ &= kKindMask;
}

// The kind comes from the type encoded in idx, and only Text consumes config. An unrecognised
// container type still gets a state that carries its idx, so idx() works for it too.
ContainerState ContainerState::new_empty(ContainerIdx idx, RichtextState::Config config, const TreeShared&) {
    const ContainerType type = idx.get_type();
    switch (type.kind()) {
        case ContainerKind::Map: return ContainerState(MapState(idx));
        case ContainerKind::List: return ContainerState(ListState(idx));
        case ContainerKind::Text: return ContainerState(RichtextState::new_empty(idx, std::move(config)));
        case ContainerKind::Tree: return ContainerState(TreeState(idx, 0));
        case ContainerKind::MovableList: return ContainerState(MovableListState(idx));
        case ContainerKind::Counter: return ContainerState(CounterState(idx));
        case ContainerKind::Unknown: break;
    }
    return ContainerState(UnknownState(idx));
}

ContainerIdx ContainerState::idx() const noexcept {
    return visit([](const auto& s) -> ContainerIdx { return s.idx(); });
}

Result<VeskValue> ContainerState::get_value() {
    switch (kind()) {
        case record::StateKind::List: return static_cast<ListState*>(ptr())->get_value();
        case record::StateKind::MovableList: return static_cast<MovableListState*>(ptr())->get_value();
        case record::StateKind::Map: return static_cast<MapState*>(ptr())->get_value();
        case record::StateKind::Richtext: return static_cast<RichtextState*>(ptr())->get_value();
        case record::StateKind::Tree: return static_cast<TreeState*>(ptr())->get_value();
        case record::StateKind::Counter: return static_cast<CounterState*>(ptr())->get_value();
        case record::StateKind::Unknown: break;
    }
    // An unknown container reads as a default value, not as an error.
    return VeskValue();
}

bool ContainerState::is_state_empty() const {
    switch (kind()) {
        case record::StateKind::List: return static_cast<const ListState*>(ptr())->is_state_empty();
        case record::StateKind::MovableList: return static_cast<const MovableListState*>(ptr())->is_state_empty();
        case record::StateKind::Map: return static_cast<const MapState*>(ptr())->is_state_empty();
        case record::StateKind::Richtext: return static_cast<const RichtextState*>(ptr())->is_empty();
        case record::StateKind::Tree: return static_cast<const TreeState*>(ptr())->is_state_empty();
        // A counter never reports itself empty, even when newly created, and neither does an
        // unknown state.
        case record::StateKind::Counter:
        case record::StateKind::Unknown: break;
    }
    return false;
}

bool ContainerState::contains_child(const ContainerID& id) const {
    switch (kind()) {
        case record::StateKind::List: return static_cast<const ListState*>(ptr())->contains_child(id);
        case record::StateKind::MovableList: return static_cast<const MovableListState*>(ptr())->contains_child(id);
        case record::StateKind::Map: return static_cast<const MapState*>(ptr())->contains_child(id);
        case record::StateKind::Tree: return static_cast<const TreeState*>(ptr())->contains_child(id);
        // Text, counter and unknown states answer false here. A newly added kind would also land
        // here without a compiler hint, so extend the switch if it can hold children.
        default: return false;
    }
}

// List, movable list and map need doc and can fail, so their errors are passed on before the value
// is moved into the event. The other kinds build their diff without doc and have no error path
// here.
Result<EventDiff> ContainerState::to_diff(DocAccess& doc) {
    switch (kind()) {
        case record::StateKind::List: {
            auto d = static_cast<ListState*>(ptr())->to_diff(doc);
            if (!d.has_value()) return ve_core::unexpected(d.error());
            return EventDiff(std::move(*d));
        }
        case record::StateKind::MovableList: {
            auto d = static_cast<MovableListState*>(ptr())->to_diff(doc);
            if (!d.has_value()) return ve_core::unexpected(d.error());
            return EventDiff(std::move(*d));
        }
        case record::StateKind::Map: {
            auto d = static_cast<MapState*>(ptr())->to_diff(doc);
            if (!d.has_value()) return ve_core::unexpected(d.error());
            return EventDiff(std::move(*d));
        }
        case record::StateKind::Richtext: return EventDiff(static_cast<RichtextState*>(ptr())->to_diff());
        case record::StateKind::Tree: return EventDiff(static_cast<TreeState*>(ptr())->to_diff());
        case record::StateKind::Counter: return EventDiff::counter(static_cast<CounterState*>(ptr())->to_diff());
        case record::StateKind::Unknown: break;
    }
    return EventDiff(UnknownEvent{});
}

// Richtext and tree read the stored form of the op, the other known kinds the raw form, so the
// caller must supply both for the same op. Only richtext, tree and unknown can return an error.
Result<void> ContainerState::apply_local_op(const RawOpContent& raw, const OpContent& stored, IdFull id) {
    switch (kind()) {
        case record::StateKind::List: static_cast<ListState*>(ptr())->apply_local_op(raw, id); return {};
        case record::StateKind::MovableList: static_cast<MovableListState*>(ptr())->apply_local_op(raw, id); return {};
        case record::StateKind::Map: static_cast<MapState*>(ptr())->apply_local_op(raw, id); return {};
        case record::StateKind::Richtext: {
            auto r = static_cast<RichtextState*>(ptr())->apply_local_op(stored, id);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            return {};
        }
        case record::StateKind::Tree: {
            const TreeNodeOp* op = stored.as_tree();
            // Both levels are tested, in this order, before the double dereference below: stored
            // may hold another kind of op, or a tree op with no inner operation.
            if (op == nullptr || !op->op) return ve_core::unexpected(VeskError::unknown("not a tree op"));
            auto r = static_cast<TreeState*>(ptr())->apply_local_op(*op->op, id);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            return {};
        }
        case record::StateKind::Counter: static_cast<CounterState*>(ptr())->apply_local_op(raw); return {};
        case record::StateKind::Unknown: break;
    }
    return static_cast<UnknownState*>(ptr())->apply_local_op();
}

// Results follow the order of the diff and duplicates are kept: an inserted run of a plain value,
// child A and child A again yields A's idx twice. Diffs other than list, map and tree yield
// nothing.
EventChildren event_children(const EventDiff& diff) {
    EventChildren out;
    auto add = [&](const ValueOrChild& v) {
        if (const auto* child = std::get_if<ChildContainerRef>(&v)) out.idxs.push_back(child->idx);
    };
    switch (diff.kind()) {
        case EventDiff::Kind::List:
            for (const auto& item : diff.as_list()->items()) {
                if (item.retain) continue;
                for (const auto& v : item.value) add(v);
            }
            break;
        case EventDiff::Kind::Map:
            for (const auto& [key, entry] : diff.as_map()->updated) {
                // An updated key may come without a value, and then there is no child to collect.
                if (entry.value.has_value()) add(*entry.value);
            }
            break;
        case EventDiff::Kind::Tree:
            for (const auto& item : diff.as_tree()->items) {
                if (std::holds_alternative<TreeCreate>(item.action)) {
                    // A created node's map has no idx in the diff, so its ID is derived from the
                    // node: target peer 7, counter 3 gives the normal Map container with peer 7,
                    // counter 3. Other tree actions add nothing.
                    out.tree_meta_ids.push_back(ContainerID::normal(item.target.peer, item.target.counter, ContainerType::Map));
                }
            }
            break;
        default: break;
    }
    return out;
}

}  // namespace vesk
