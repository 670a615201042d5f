#pragma once
// Every clip's start and end in time order, so that a snap reads only the edges
// near the moved one instead of every clip of the timeline.
#include "editor_model/editor_model.hpp"

#include <QSet>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::timeline {

class SnapEdges {
public:
    struct Found {
        double time = 0;
        double distance = 0;
    };

    // Reads every clip of the model as it is now.
    void build(const editor_model::EditorModel& model);
    // The edge nearest to `t` and strictly closer than `reach`, of a clip not named
    // in `exclude`; of equally near edges, the one a walk of the clips in model order
    // meets first (start before end).
    std::optional<Found> nearest(double t, double reach, const QSet<QUuid>& exclude) const;
    std::size_t clipCount() const { return clips_; }

private:
    struct Edge {
        double time;
        std::uint64_t order;  // twice the clip's place, plus one for its end
        QUuid id;
    };
    std::vector<Edge> edges_;
    std::size_t clips_ = 0;
};

}  // namespace kestrova::timeline
