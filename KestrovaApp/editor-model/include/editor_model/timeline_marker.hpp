#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

namespace kestrova::editor_model {

// A marker on the timeline ruler.
struct TimelineMarker {
    QUuid id;
    double time = 0;  // seconds on the timeline
    QString name;
    QString color;  // "#RRGGBB"

    // The colours offered to the user; the first is what a marker without one gets.
    static const QStringList& palette();

    friend bool operator==(const TimelineMarker&, const TimelineMarker&) = default;
};

}  // namespace kestrova::editor_model
