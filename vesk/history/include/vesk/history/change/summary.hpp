#pragma once
// The light description of one change: who made it, where it lies in the causal
// order, when, with which message, and how many op ids it spans, without its ops.
#include <cstdint>

#include "vesk/history/change/change.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

struct ChangeSummary {
    ID id;
    Lamport lamport = 0;
    std::int64_t timestamp = 0;
    Frontiers deps;          // shares a map form with the change
    CommitMessage message;   // shared, not copied
    std::int64_t len = 0;    // op ids the change spans

    static ChangeSummary from_change(const CrdtChange& change);
};

}  // namespace vesk
