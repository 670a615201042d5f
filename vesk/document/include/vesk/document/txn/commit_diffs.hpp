#pragma once
// The events of a local change, built from the hints its edits left: each hint and
// the ops it covers become one container diff in event form (a ListInsert hint one
// per op; a TextMarkEnd none). Containers come out in ascending index, each in the
// order its edits were recorded; map writes and style marks carry the Lamport of
// their own op.
#include <unordered_map>
#include <vector>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/refs/doc_handle.hpp"
#include "vesk/document/state/apply_diff.hpp"
#include "vesk/document/txn/transaction.hpp"
#include "vesk/history/change/change.hpp"

namespace vesk {

// `doc` stands behind the child containers that list and map diffs name.
std::vector<ContainerStateDiff> commit_diffs(const HintTable& hints, const CrdtChange& change, DocArena& arena,
                                             const DocWeak& doc);
// The same from hint lists kept in a map.
std::vector<ContainerStateDiff> commit_diffs(const std::unordered_map<ContainerIdx, std::vector<OpHint>>& hints,
                                             const CrdtChange& change, DocArena& arena, const DocWeak& doc);

}  // namespace vesk
