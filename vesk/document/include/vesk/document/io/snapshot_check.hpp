#pragma once
// A snapshot checked against itself before a blank document takes it: its history is
// replayed into a scratch document, and every container record of its state must be
// what that replay writes (or decode to the same state), with no container the replay
// holds left out. A snapshot whose state and history disagree, whose records do not
// decode or whose history does not replay is refused, and the document is not touched.
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

class DocInner;

// `doc` lends its configuration (text styles, hidden roots) and clock; it is not changed.
Result<void> check_snapshot_state(DocInner& doc, const SnapshotSections& sections, const InternalString& origin);

}  // namespace vesk
