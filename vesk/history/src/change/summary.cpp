/*
 * Copies a change's header and replaces its ops by their length in atoms; without ops, len keeps
 * its default value.
 */
#include "vesk/history/change/summary.hpp"

namespace vesk {

ChangeSummary ChangeSummary::from_change(const CrdtChange& change) {
    ChangeSummary s;
    s.id = change.id;
    s.lamport = change.lamport;
    s.timestamp = change.timestamp;
    s.deps = change.deps;
    s.message = change.commit_msg;
    if (!change.ops.empty()) {
        s.len = change.ops.back().ctr_end() - change.ops.front().counter;
    }
    return s;
}

}  // namespace vesk
