#pragma once
// What the ops of an imported batch name that an earlier op must have created: a child
// container (created by the op its id names) and the nodes a tree op moves, deletes or
// hangs under (created by a tree create at the node's id, in the same tree, before the
// op). A writer never names anything else; damaged bytes that do would leave a state
// that no replay of the history gives, so the import is refused whole.
#include <cstdint>
#include <span>
#include <vector>

#include "vesk/history/change/change.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

class OpLog;

class ImportedRefs {
public:
    // Notes what the batch's ops name; ops on roots that name no tree node note nothing.
    static ImportedRefs collect(std::span<const CrdtChange> changes, const OpLog& oplog);

    // Run once the batch is in the history: every note of an op the history took must
    // hold. Changes left waiting are checked by the import that releases them.
    // DecodeDataCorruptionError names the first that does not.
    Result<void> verify(OpLog& oplog) const;

    bool empty() const noexcept { return refs_.empty(); }

private:
    struct Ref {
        ID op;            // the naming op's id
        Lamport lamport;  // and its Lamport
        ContainerIdx container;
        bool node = false;  // a tree node `target` of `container`, else the container itself
        ID target;
    };
    std::vector<Ref> refs_;
};

}  // namespace vesk
