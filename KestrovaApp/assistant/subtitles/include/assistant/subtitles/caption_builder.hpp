#pragma once
// Spoken words with their times in a media file, grouped into caption clips over
// one timeline clip of that file: a few words each, placed where the clip plays
// them, following its speed and direction.
#include "editor_model/timeline_clip.hpp"
#include "kestrova/ve_ffi/records.hpp"

#include <QList>

#include <vector>

namespace kestrova::assistant {

// Where a clip plays its media: the timeline start, the source in-point, the
// timeline duration, the speed (its sign or `reverse` plays backwards) and the
// caption lane.
struct CaptionPlacement {
    double clipStart = 0;
    double sourceIn = 0;
    double duration = 0;
    double speed = 1;
    bool reverse = false;
    int track = 0;

    static CaptionPlacement of(const editor_model::TimelineClip& clip, int track);
};

// Caption grouping rules, in source time.
inline constexpr int captionMaxWords = 7;
inline constexpr double captionMaxSpan = 3.0;     // seconds from first start to last end
inline constexpr double captionMinDuration = 0.4;  // seconds on the timeline

// Words whose times are not finite numbers, or end before they start, are dropped;
// the rest are taken in order of their start (the service's order is not trusted).
// A word belongs to the clip when its start lies in the source range the clip
// plays, [sourceIn, sourceIn + duration x |speed|). A group closes after a word
// ending in ".", "?" or "!", at seven words, or once it spans 3 s. Captions never
// reach past the clip's end, and last at least 0.4 s.
QList<editor_model::TimelineClip> buildCaptionClips(const std::vector<ve_ffi::FfiTranscriptWord>& words,
                                                    const CaptionPlacement& placement);

// A caption clip with the captions' look: white bold centred 42-point text with a
// shadow, low in the frame, on `track` from `start` for `duration`.
editor_model::TimelineClip captionClip(const QString& text, int track, double start, double duration);

}  // namespace kestrova::assistant
