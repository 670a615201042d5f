#pragma once
// Writing a document as one blob: a fast snapshot (history and current state) or fast
// updates (changes only). The document's export commits pending edits first.
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

class DocInner;

// The sections of a snapshot of the whole document at its latest version. A detached
// document is moved to the latest version for the state and back afterwards. The
// caller holds the transaction lock with nothing pending.
ve_core::expected<SnapshotSections, VeskEncodeError> encode_fast_snapshot(DocInner& doc);
// Every id inside the history and nothing before its shallow start.
ve_core::expected<void, VeskEncodeError> check_export_frontiers(DocInner& doc, const Frontiers& frontiers);
// Puts the state back at `shown` after a writer moved it, and with `attach` clears the
// detached mark, so the document is left as the writer found it. Events stay queued.
ve_core::expected<void, VeskEncodeError> checkout_if_needed(DocInner& doc, const Frontiers& shown, bool attach);

}  // namespace vesk
