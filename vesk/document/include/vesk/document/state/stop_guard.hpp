#pragma once
// Engine stops met while the document takes in outside data. A stop there means stored
// or received bytes reached a state the engine holds impossible: the public call answers
// a decode error instead of ending the process, and the state it may have left
// part-changed is rebuilt from the history.
#include <string_view>

#include "vesk/history/version/frontiers.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

class OpLog;
class DocumentState;

// "<what> stopped on damaged data: <the stop's message>".
VeskError stopped_by(std::string_view what, const FatalError& e);

// `f()` (a Result), with an engine stop turned into stopped_by(what, …). Called inside
// the scope of every lock `f` uses, so that no lock is left poisoned by the stop.
template <class F>
auto stop_as_error(std::string_view what, F&& f, bool* stopped = nullptr) -> decltype(f()) {
    try {
        return f();
    } catch (const FatalError& e) {
        if (stopped != nullptr) *stopped = true;
        return ve_core::unexpected(stopped_by(what, e));
    }
}

// Rebuilds the state at (vv, frontiers) of the history after a stop left it
// part-applied: a blank state, or for a trimmed history the state stored at its start,
// then one diff from there. A history that cannot be walked leaves the state blank at
// that version.
void rebuild_state_at(OpLog& oplog, DocumentState& state, const VersionVector& vv, const Frontiers& frontiers);

}  // namespace vesk
