/*
 * Tallies changes by kind; the total is the list's size, so an unrecognised kind raises it without
 * raising any of the three tallies.
 */
#include "versions/change_counts.hpp"

namespace kestrova::versions {

ChangeCounts changeCounts(const std::vector<ve_ffi::FfiChange>& changes) {
    ChangeCounts counts;
    counts.total = static_cast<int>(changes.size());
    for (const auto& change : changes) {
        if (change.kind == "added") ++counts.added;
        else if (change.kind == "removed") ++counts.removed;
        else if (change.kind == "modified") ++counts.modified;
    }
    return counts;
}

}  // namespace kestrova::versions
