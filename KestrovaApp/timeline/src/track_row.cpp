/*
 * Lists the timeline's rows, video before audio, and picks the clips that belong on a row. A row's
 * index counts within its own kind, so it is not its position in the list, and a video and an
 * audio row can share one.
 */
#include "timeline/track_row.hpp"

#include <algorithm>

namespace kestrova::timeline {

std::vector<TrackRow> trackRows(int videoCount, int audioCount) {
    std::vector<TrackRow> rows;
    videoCount = std::max(videoCount, 1);
    audioCount = std::max(audioCount, 0);
    rows.reserve(static_cast<std::size_t>(videoCount + audioCount));
    for (int i = 0; i < videoCount; ++i) {
        // The first string counts from 0 and the second from 1, so index 0 gives "V0" and "V1".
        rows.push_back({QStringLiteral("V%1").arg(i), QStringLiteral("V%1").arg(i + 1), true, i});
    }
    for (int i = 0; i < audioCount; ++i) {
        rows.push_back({QStringLiteral("A%1").arg(i), QStringLiteral("A%1").arg(i + 1), false, i});
    }
    return rows;
}

std::vector<TrackRow> trackRows(const editor_model::EditorModel& model) {
    return trackRows(model.videoTrackCount(), model.audioTrackCount());
}

bool rowShows(const TrackRow& row, const editor_model::TimelineClip& clip) {
    const bool audio = clip->kind == editor_model::MediaKind::audio;
    // The inequality holds when the kinds agree; a clip that is not audio belongs on a video row.
    return clip->track == row.index && audio != row.isVideo;
}

QList<editor_model::TimelineClip> clipsForRow(const editor_model::EditorModel& model, const TrackRow& row) {
    QList<editor_model::TimelineClip> out;
    for (const auto& clip : model.clips()) {
        if (rowShows(row, clip)) out.append(clip);
    }
    return out;
}

}  // namespace kestrova::timeline
