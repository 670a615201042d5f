#pragma once
// The timeline's rows: one per video track, then one per audio track, and the
// clips each row shows.
#include "editor_model/editor_model.hpp"

#include <QList>
#include <QString>

#include <vector>

namespace kestrova::timeline {

struct TrackRow {
    QString id;     // "V0", "A1": identity in row lists
    QString label;  // "V1", "A2": what the header shows
    bool isVideo = true;
    int index = 0;  // the track number a clip must have to appear here

    friend bool operator==(const TrackRow&, const TrackRow&) = default;
};

// Video rows first (at least one), then audio rows, each in track order.
std::vector<TrackRow> trackRows(int videoCount, int audioCount);
std::vector<TrackRow> trackRows(const editor_model::EditorModel& model);

// Video rows take every kind but audio; audio rows take only audio clips.
bool rowShows(const TrackRow& row, const editor_model::TimelineClip& clip);

// The clips the row shows, in model order.
QList<editor_model::TimelineClip> clipsForRow(const editor_model::EditorModel& model, const TrackRow& row);

}  // namespace kestrova::timeline
