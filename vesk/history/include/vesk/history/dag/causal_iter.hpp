#pragma once
// The walk over the history graph between two versions in causal order: no run of ops
// is handed out before the runs it depends on. Each step yields a node and the slice of
// its counters that lies in the target range. After a node the walk continues with the
// runs that node just unlocked, the same peer's first, then other peers' in ascending
// (peer, counter) order, before it returns to older candidates.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vesk/history/dag/history_dag.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// One step: counters node->cnt + from … node->cnt + to − 1 are to be visited.
struct CausalStep {
    DagNodeRef node;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
};

class CausalIter {
public:
    // Per peer, the forward counter span [start, end) still to visit.
    using Target = std::map<PeerID, CounterRange>;

    // Builds the walk over `target`. A node the graph lacks for an id of the target is
    // DecodeDataCorruptionError.
    static Result<CausalIter> build(HistoryDag& dag, Target target);

    // The next step; none once the walk is over (also on every later call).
    // DecodeDataCorruptionError when a candidate lies in no node.
    Result<std::optional<CausalStep>> next();

    // The single id of the last atom handed out (empty before the first step).
    const Frontiers& last_visited() const noexcept { return last_visited_; }

private:
    explicit CausalIter(HistoryDag& dag) : dag_(&dag) {}

    // The runs still waiting, sorted by id, with how many runs each still waits on.
    struct Waiting {
        ID id;
        std::uint64_t count = 0;
        bool released = false;
        DagNodeRef node;  // the node holding `id` when the walk was built
    };
    // A run waiting on the run holding `dep`, sorted by dep.
    struct Edge {
        ID dep;
        ID run;
        bool done = false;
    };
    // The entry of `id`, released or not.
    Waiting* entry(ID id);
    // The waiting entry of `id`, if it still waits.
    Waiting* waiting(ID id);

    HistoryDag* dag_;
    Target target_;
    std::vector<Waiting> pending_;
    std::vector<Edge> successors_;
    std::vector<ID> stack_;
    Frontiers last_visited_;
    std::vector<ID> unlocked_scratch_;
};

}  // namespace vesk
