#pragma once
// The two bodies written behind the export header. A fast snapshot is three sections
// (history table, state table, shallow-root state table), each a u32 little-endian
// length and its bytes; a state section of the single byte "E" means absent. Fast
// updates are change blocks back to back, each behind its LEB128 length.
//
// Readers copy the blob once; sections and blocks are slices of that copy.
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "vesk/history/codec/compact.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/kv/shared_bytes.hpp"
#include "vesk/history/oplog/oplog.hpp"
#include "vesk/history/store/change_store.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

// The byte that stands for a snapshot without a state section.
inline constexpr std::uint8_t kAbsentStateMarker = 'E';

struct SnapshotSections {
    SharedBytes oplog_bytes;
    std::optional<SharedBytes> state_bytes;  // none: no state section
    SharedBytes shallow_root_state_bytes;    // empty for a full snapshot
};

// Appends the three sections. A section longer than a u32 can say is an internal
// error, never a cut length.
ve_core::expected<void, VeskEncodeError> write_snapshot_sections(const SnapshotSections& sections, ByteVec& out);
// Splits a snapshot body; bytes after the third section are ignored.
Result<SnapshotSections> read_snapshot_sections(SharedBytes body);

// Fills the empty op log from a snapshot's history section.
Result<void> import_change_store_for_snapshot(OpLog& oplog, SharedBytes oplog_bytes,
                                              compact::DecodeBudget* budget = nullptr);

// A block of an updates body whose changes the log lacked every one of: where its
// bytes lie in the body, and the first id and Lamport of each of its changes.
struct NewBlock {
    IdSpan span;
    std::size_t offset = 0;
    std::size_t len = 0;
    std::vector<std::pair<ID, Lamport>> starts;
};

// The changes a fast snapshot or fast updates body adds to the op log, each cut to
// what the log lacks, stably sorted by Lamport. Other modes are refused. For an
// updates body, `new_blocks` (when given) receives its wholly new blocks.
Result<std::vector<CrdtChange>> decode_oplog(OpLog& oplog, const ParsedHeader& header,
                                             compact::DecodeBudget* budget = nullptr,
                                             std::vector<NewBlock>* new_blocks = nullptr);
Result<std::vector<CrdtChange>> decode_updates(OpLog& oplog, SharedBytes body, compact::DecodeBudget* budget = nullptr,
                                               std::vector<NewBlock>* new_blocks = nullptr);

// Every block of the store, length-prefixed, in key order.
// The changes of the log that `from` does not include (peers ascending).
Result<void> encode_updates_since(OpLog& oplog, const VersionVector& from, ByteVec& out);
// The changes inside the spans, in the order given; a span whose end lies below its
// start stands for the counters [end + 1, start + 1).
Result<void> encode_updates_in_spans(OpLog& oplog, const std::vector<IdSpan>& spans, ByteVec& out);

// The history up to `vv` (from the shallow start on) as a change-store table whose
// version is `frontiers`: a snapshot of that earlier version.
Result<SharedBytes> export_history_until(OpLog& oplog, const VersionVector& vv, const Frontiers& frontiers);

// The byte keys of the containers, ascending.
std::set<ByteVec> collect_container_keys(std::unordered_set<ContainerID> ids);

// The single point where a history trimmed at `requested` starts: several ids are
// reduced pairwise to common ancestors until one remains (none when the reduction
// stops moving). A style's start op moves the point one past it, so that the style's
// start and end stay on the same side. Runs under the op log's lock.
Frontiers shallow_start_frontiers(OpLog& oplog, const Frontiers& requested);

// `start` (a result of the above), lowered until every op of the history after it
// descends from it: the ops a shallow snapshot writes after its start must all lead
// back to it, or a document loaded from it refuses them as depending on trimmed
// history. Runs under the op log's lock.
Frontiers start_leading_to_all(OpLog& oplog, const Frontiers& start);

}  // namespace vesk
