/*
 * Supplies the marker colours as one shared list, built on the first call and handed out by
 * reference ever after.
 */
#include "editor_model/timeline_marker.hpp"

namespace kestrova::editor_model {

const QStringList& TimelineMarker::palette() {
    static const QStringList colours{
        QStringLiteral("#F97316"), QStringLiteral("#EF4444"), QStringLiteral("#EAB308"),
        QStringLiteral("#22C55E"), QStringLiteral("#06B6D4"), QStringLiteral("#FFFFFF"),
    };
    return colours;
}

}  // namespace kestrova::editor_model
