#include "timeline/editor/track_height.hpp"

namespace kestrova::timeline {

double trackHeightFor(std::string_view preference) {
    constexpr double normal = 58;
    if (preference == "compact") return 41.76;
    // Computed, not written as 81.2: the rows line up with what the rest of the
    // timeline computes from the same product.
    if (preference == "tall") return normal * 1.4;
    return normal;
}

}  // namespace kestrova::timeline
