#include "vesk/containers/state.hpp"


namespace vesk {

VeskError tree_not_implemented() { return VeskError::not_implemented("tree"); }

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
    return std::visit([](const auto& s) -> ContainerIdx { return s.idx(); }, v_);
}

Result<VeskValue> ContainerState::get_value() {
    switch (kind()) {
        case record::StateKind::List: return std::get<ListState>(v_).get_value();
        case record::StateKind::MovableList: return std::get<MovableListState>(v_).get_value();
        case record::StateKind::Map: return std::get<MapState>(v_).get_value();
        case record::StateKind::Richtext: return std::get<RichtextState>(v_).get_value();
        case record::StateKind::Tree: return std::get<TreeState>(v_).get_value();
        case record::StateKind::Counter: return std::get<CounterState>(v_).get_value();
        case record::StateKind::Unknown: break;
    }
    return VeskValue();
}

bool ContainerState::is_state_empty() const {
    switch (kind()) {
        case record::StateKind::List: return std::get<ListState>(v_).is_state_empty();
        case record::StateKind::MovableList: return std::get<MovableListState>(v_).is_state_empty();
        case record::StateKind::Map: return std::get<MapState>(v_).is_state_empty();
        case record::StateKind::Richtext: return std::get<RichtextState>(v_).is_empty();
        case record::StateKind::Tree: return std::get<TreeState>(v_).is_state_empty();
        case record::StateKind::Counter:
        case record::StateKind::Unknown: break;
    }
    return false;
}

bool ContainerState::contains_child(const ContainerID& id) const {
    switch (kind()) {
        case record::StateKind::List: return std::get<ListState>(v_).contains_child(id);
        case record::StateKind::MovableList: return std::get<MovableListState>(v_).contains_child(id);
        case record::StateKind::Map: return std::get<MapState>(v_).contains_child(id);
        case record::StateKind::Tree: return std::get<TreeState>(v_).contains_child(id);
        default: return false;
    }
}

Result<EventDiff> ContainerState::to_diff(DocAccess& doc) {
    switch (kind()) {
        case record::StateKind::List: {
            auto d = std::get<ListState>(v_).to_diff(doc);
            if (!d.has_value()) return ve_core::unexpected(d.error());
            return EventDiff(std::move(*d));
        }
        case record::StateKind::MovableList: {
            auto d = std::get<MovableListState>(v_).to_diff(doc);
            if (!d.has_value()) return ve_core::unexpected(d.error());
            return EventDiff(std::move(*d));
        }
        case record::StateKind::Map: {
            auto d = std::get<MapState>(v_).to_diff(doc);
            if (!d.has_value()) return ve_core::unexpected(d.error());
            return EventDiff(std::move(*d));
        }
        case record::StateKind::Richtext: return EventDiff(std::get<RichtextState>(v_).to_diff());
        case record::StateKind::Tree: return EventDiff(std::get<TreeState>(v_).to_diff());
        case record::StateKind::Counter: return EventDiff::counter(std::get<CounterState>(v_).to_diff());
        case record::StateKind::Unknown: break;
    }
    return EventDiff(UnknownEvent{});
}

Result<void> ContainerState::apply_local_op(const RawOpContent& raw, const OpContent& stored, IdFull id) {
    switch (kind()) {
        case record::StateKind::List: std::get<ListState>(v_).apply_local_op(raw, id); return {};
        case record::StateKind::MovableList: std::get<MovableListState>(v_).apply_local_op(raw, id); return {};
        case record::StateKind::Map: std::get<MapState>(v_).apply_local_op(raw, id); return {};
        case record::StateKind::Richtext: {
            auto r = std::get<RichtextState>(v_).apply_local_op(stored, id);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            return {};
        }
        case record::StateKind::Tree: {
            const TreeNodeOp* op = stored.as_tree();
            if (op == nullptr || !op->op) return ve_core::unexpected(VeskError::unknown("not a tree op"));
            auto r = std::get<TreeState>(v_).apply_local_op(*op->op, id);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            return {};
        }
        case record::StateKind::Counter: std::get<CounterState>(v_).apply_local_op(raw); return {};
        case record::StateKind::Unknown: break;
    }
    return std::get<UnknownState>(v_).apply_local_op();
}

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
                if (entry.value.has_value()) add(*entry.value);
            }
            break;
        case EventDiff::Kind::Tree:
            for (const auto& item : diff.as_tree()->items) {
                if (std::holds_alternative<TreeCreate>(item.action)) {
                    out.tree_meta_ids.push_back(ContainerID::normal(item.target.peer, item.target.counter, ContainerType::Map));
                }
            }
            break;
        default: break;
    }
    return out;
}

}  // namespace vesk
