#pragma once
// What the ops of an imported batch name that an earlier op must have created: a child
// container (created by the op its id names) and the nodes a tree op moves, deletes or
// hangs under (created by a tree create at the node's id, in the same tree, before the
// op). A writer never names anything else; damaged bytes that do would leave a state
// that no replay of the history gives, so the import is refused whole.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vesk/history/change/change.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

class DocArena;
class OpLog;

class ImportedRefs {
public:
    explicit ImportedRefs(const DocArena& arena) : arena_(&arena) {}
    // What the batch's ops name, and the changes waiting that it may release.
    static ImportedRefs collect(std::span<const CrdtChange> changes, const OpLog& oplog);
    // Notes what one change's ops name; ops on roots that name no tree node note nothing.
    void note(const CrdtChange& change);
    // The same check over every change of a stored history not checked yet, read whole
    // once (the first walk along it would read most of it); afterwards a no-op.
    static Result<void> verify_stored_history(OpLog& oplog);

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
    const DocArena* arena_;
    // Runs of ops on one container are the common case (a typed text, a list filled):
    // the arena is asked once per run.
    std::optional<ContainerIdx> last_;
    std::vector<Ref> refs_;
};

}  // namespace vesk
