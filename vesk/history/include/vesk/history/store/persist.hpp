#pragma once
// What an imported change store says about its history: the stored version, and the
// version it starts from when it holds history from a later start only.
#include <optional>
#include <utility>

#include "vesk/history/version/frontiers.hpp"
#include "vesk/history/version/version_vector.hpp"

namespace vesk {

struct ImportedHistoryInfo {
    VersionVector vv;
    Frontiers frontiers;
    // Present exactly when the stored start version is not empty.
    std::optional<std::pair<VersionVector, Frontiers>> start;
};

}  // namespace vesk
