#pragma once
// Reading a blob into a document. A snapshot into a blank document is loaded
// directly; everything else becomes changes for the history, and (when the document is
// attached) the state moves forward by their diff. A failed import changes nothing.
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/oplog/import.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

class DocInner;

// Where a blob comes from. The document's own saved files are sealed by its checksums
// and loaded lazily: a container record is decoded when first read, and one that does
// not decode answers its reads with a decode error while the rest of the document
// works. A blob from outside (a peer's snapshot or updates) carries bytes anyone could
// have re-sealed: a snapshot's state is taken only once it is found to be what its
// history replays to, so that damage is refused whole before anything changes.
enum class BlobSource : std::uint8_t { Stored, Outside };

// The import proper; the caller holds the transaction lock with nothing pending.
// Events are left queued for the caller to deliver once every lock is released.
Result<ImportStatus> import_locked(DocInner& doc, ByteSpan blob, const InternalString& origin,
                                   BlobSource source = BlobSource::Stored);
// The mode switch of snapshot loading (only the fast snapshot mode loads).
Result<ImportStatus> decode_snapshot(DocInner& doc, EncodeMode mode, ByteSpan body, const InternalString& origin,
                                     BlobSource source = BlobSource::Stored);
// Loads the sections into a blank document; on failure it is blank again.
Result<void> import_snapshot_sections(DocInner& doc, const SnapshotSections& sections, const InternalString& origin);
// Decodes the body and imports its changes into the history (the caller holds the op
// log lock and undoes on failure).
Result<ImportOutcome> import_changes_from_body(OpLog& oplog, const ParsedHeader& header,
                                               compact::DecodeBudget* budget);

}  // namespace vesk
