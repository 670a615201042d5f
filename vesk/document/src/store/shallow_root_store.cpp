/*
 * Answers queries about the state that a trimmed history starts from, one method per kind of
 * content. Each method holds the store's lock while it loads the container, decodes its state and
 * copies the wanted parts into a vector, so callers never hold pointers into the store. A
 * container with no record, or of a kind the method does not handle, gives an empty result, while
 * a record that cannot be decoded gives an error.
 */
#include "vesk/document/store/shallow_root_store.hpp"

#include <algorithm>
#include <unordered_map>

#include "vesk/primitives/btree/iter.hpp"

namespace vesk {

namespace {

// The decoded state of a container of the root store (none: it has no record then).
Result<ContainerState*> read_state(InnerStore& store, ContainerIdx idx, const RichtextState::Config& config) {
    auto w = store.get_wrapper_loaded(idx);
    if (!w.has_value()) return ve_core::unexpected(w.error());
    if (*w == nullptr) return static_cast<ContainerState*>(nullptr);
    StateContext ctx;
    ctx.text_config = config;
    auto r = (*w)->decode_state(idx, ctx);
    if (!r.has_value()) return ve_core::unexpected(r.error());
    // The state belongs to the wrapper in the table, so this pointer may be used only while the
    // caller still holds the store's lock.
    return (*w)->state();
}

// The range is half open: with start 3 and end 5, counters 3 and 4 match and 5 does not.
bool in_range(const IdFull& id, PeerID peer, Counter start, Counter end) {
    return id.peer == peer && id.counter >= start && id.counter < end;
}

}  // namespace

Result<std::vector<ContainerIdx>> ShallowRootStore::containers() {
    auto store = store_.lock();
    // The table holds only the containers touched so far, so everything is loaded before it is
    // listed.
    auto loaded = store->load_all();
    if (!loaded.has_value()) return ve_core::unexpected(loaded.error());
    std::vector<ContainerIdx> out;
    for (const auto& [idx, w] : store->store()) out.push_back(idx);
    std::sort(out.begin(), out.end());
    return out;
}

Result<std::vector<ShallowMapEntry>> ShallowRootStore::map_entries(ContainerIdx map) {
    auto store = store_.lock();
    auto state = read_state(*store, map, text_config_);
    if (!state.has_value()) return ve_core::unexpected(state.error());
    std::vector<ShallowMapEntry> out;
    if (*state == nullptr) return out;
    const MapState* m = (*state)->as<MapState>();
    if (m == nullptr) return out;
    for (const auto& [key, entry] : m->entries()) out.push_back(ShallowMapEntry{key, entry.value, entry.idlp()});
    return out;
}

Result<std::vector<ShallowMovableElement>> ShallowRootStore::movable_list_elements(ContainerIdx list) {
    auto store = store_.lock();
    auto state = read_state(*store, list, text_config_);
    if (!state.has_value()) return ve_core::unexpected(state.error());
    std::vector<ShallowMovableElement> out;
    if (*state == nullptr) return out;
    const MovableListState* ml = (*state)->as<MovableListState>();
    if (ml == nullptr) return out;
    // An element names its list item by peer and lamport, but the result needs the item's full id,
    // counter included. This index makes that a single lookup per element instead of a walk over
    // the list.
    std::unordered_map<IdLp, IdFull> items;
    BTreeIter it(ml->list());
    while (const ListItem* item = it.next()) items.emplace(IdLp{item->id.peer, item->id.lamport}, item->id);
    for (const auto& [elem, e] : ml->elements()) {
        auto pos = items.find(e.pos);
        // An element whose position matches no item in the list has no place to report and is left
        // out.
        if (pos == items.end()) continue;
        out.push_back(ShallowMovableElement{elem.to_idlp(), e.value, e.value_id, pos->second});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.elem_id < b.elem_id; });
    return out;
}

// Collects what one peer inserted with counters from `start` up to but not including `end`. The
// result is in counter order, not in list order.
Result<std::vector<ShallowListAtom>> ShallowRootStore::list_atoms(ContainerIdx list, PeerID peer, Counter start,
                                                                  Counter end) {
    auto store = store_.lock();
    auto state = read_state(*store, list, text_config_);
    if (!state.has_value()) return ve_core::unexpected(state.error());
    std::vector<ShallowListAtom> out;
    if (*state == nullptr) return out;
    if (const ListState* l = (*state)->as<ListState>()) {
        BTreeIter it(l->elements());
        while (const ListRun* r = it.next()) {
            // The range can cut through a run, so each atom is tested by itself. If a run's atoms
            // have counters 4 to 7 and the range is 5 to 7, only 5 and 6 are taken.
            for (std::uint32_t k = 0; k < r->len(); ++k) {
                const IdFull id = r->id_at(k);
                if (in_range(id, peer, start, end)) out.push_back(ShallowListAtom{id, r->at(k)});
            }
        }
    } else if (const MovableListState* ml = (*state)->as<MovableListState>()) {
        BTreeIter it(ml->list());
        while (const ListItem* item = it.next()) {
            if (!in_range(item->id, peer, start, end)) continue;
            std::optional<VeskValue> value;
            // An item without an element is still reported, with no value, so its id is not lost
            // to the caller.
            if (item->pointed_by.has_value()) {
                if (const Element* e = ml->element(*item->pointed_by)) value = e->value;
            }
            out.push_back(ShallowListAtom{item->id, std::move(value)});
        }
    }
    // All atoms kept here have the same peer, so the counter alone orders them.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id.counter < b.id.counter; });
    return out;
}

Result<std::vector<RichtextElement>> ShallowRootStore::richtext_pieces(ContainerIdx text, const IdSpan&) {
    auto store = store_.lock();
    auto state = read_state(*store, text, text_config_);
    if (!state.has_value()) return ve_core::unexpected(state.error());
    if (*state == nullptr) return std::vector<RichtextElement>{};
    RichtextState* t = (*state)->as<RichtextState>();
    if (t == nullptr) return std::vector<RichtextElement>{};
    // The elements of the whole text are returned, in the order the loaded state gives them.
    return t->loaded().elements();
}

// Deleted nodes are part of the result, so a caller must look at the parent to tell them from
// living ones. The order matters to anyone who rebuilds the tree node by node.
Result<std::vector<ShallowTreeNode>> ShallowRootStore::tree_nodes(ContainerIdx tree) {
    auto store = store_.lock();
    auto state = read_state(*store, tree, text_config_);
    if (!state.has_value()) return ve_core::unexpected(state.error());
    std::vector<ShallowTreeNode> out;
    if (*state == nullptr) return out;
    const TreeState* t = (*state)->as<TreeState>();
    if (t == nullptr) return out;
    // Alive nodes, then the deleted ones: every node after its parent.
    for (TreeParent from : {TreeParent::root(), TreeParent::deleted()}) {
        for (const TreeNode& n : t->children_of(from)) {
            // The position is kept in the node's record and not in the child entry; a node without
            // a record is reported with no position.
            const NodeRecord* r = t->node(n.id);
            out.push_back(ShallowTreeNode{n.id, n.parent.to_op_parent(), r != nullptr ? r->position : std::nullopt,
                                          n.last_move_id});
        }
    }
    return out;
}

}  // namespace vesk
