#pragma once
// How many pending changes of each kind there are.
#include "kestrova/ve_ffi/records.hpp"

#include <vector>

namespace kestrova::versions {

struct ChangeCounts {
    int added = 0;
    int removed = 0;
    int modified = 0;
    // Every change, those of a kind the three do not name included.
    int total = 0;
};

// Kinds are matched exactly: "Added" is none of the three.
ChangeCounts changeCounts(const std::vector<ve_ffi::FfiChange>& changes);

}  // namespace kestrova::versions
