#pragma once
// What the history needs of the state a shallow history starts at. A shallow history
// has lost the ops that built this state, so values older than its start are read
// from the kept copy of the state instead: map entries, movable-list elements, list
// values, text pieces and tree nodes. The document implements it over its stored
// shallow-root state; every read can fail (the copy is decoded on demand) and passes
// the failure on as it is.
//
// A source with no shallow root answers "nothing older": empty results.
#include <cstdint>
#include <optional>
#include <vector>

#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// One key of a map at the shallow root: its value (none: deleted) and the stamp of
// the write that gave it.
struct ShallowMapEntry {
    InternalString key;
    std::optional<VeskValue> value;
    IdLp stamp;
};

// One element of a movable list at the shallow root: its id, its value with the
// write that gave it, and the item it occupies.
struct ShallowMovableElement {
    IdLp elem_id;
    VeskValue value;
    IdLp value_id;
    IdFull pos;
};

// One atom of a list or movable list at the shallow root, named by the id of the
// insert (or move) that made it. `value` is the list's value at that atom; a movable
// list's dead item (no element on it) has none.
struct ShallowListAtom {
    IdFull id;
    std::optional<VeskValue> value;
};

// One node of a tree at the shallow root: where it hangs (absent: at the top level;
// kDeletedTreeRoot: deleted), its position among its siblings, and the op that put it
// there.
struct ShallowTreeNode {
    TreeID id;
    std::optional<TreeID> parent;
    std::optional<FractionalIndex> position;
    IdFull last_move;
};

class ShallowRootSource {
public:
    virtual ~ShallowRootSource() = default;

    // The containers the shallow root holds (any kind; callers pick the kinds they use).
    virtual Result<std::vector<ContainerIdx>> containers() = 0;
    // Every key of a map container, deleted keys included.
    virtual Result<std::vector<ShallowMapEntry>> map_entries(ContainerIdx map) = 0;
    // Every element of a movable list container.
    virtual Result<std::vector<ShallowMovableElement>> movable_list_elements(ContainerIdx list) = 0;
    // The atoms of a list or movable list made by `peer` with counters in [start, end),
    // in counter order.
    virtual Result<std::vector<ShallowListAtom>> list_atoms(ContainerIdx list, PeerID peer, Counter start,
                                                            Counter end) = 0;
    // Text pieces of a text container in text order, at least every piece carrying ids
    // of `span` (a source may return more: callers cut the pieces to the span).
    virtual Result<std::vector<RichtextElement>> richtext_pieces(ContainerIdx text, const IdSpan& span) = 0;
    // Every node of a tree container.
    virtual Result<std::vector<ShallowTreeNode>> tree_nodes(ContainerIdx tree) = 0;
};

}  // namespace vesk
