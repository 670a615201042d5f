#pragma once
// Moving the document state (not the history) to another version. The caller holds
// the transaction lock with nothing pending.
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

class DocInner;

// Moves the state to `target`, leaving its events queued. The document is detached
// from the moment the diff is computed.
Result<void> checkout_without_emitting(DocInner& doc, const Frontiers& target, bool to_shrink_frontiers);
// Moves the state to the history's latest version and attaches the document; with
// `emit` the queued events are delivered.
Result<void> checkout_to_latest_locked(DocInner& doc, bool emit);

}  // namespace vesk
