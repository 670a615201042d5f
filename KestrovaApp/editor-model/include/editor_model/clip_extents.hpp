#pragma once

#include "editor_model/timeline_clip.hpp"

#include <QList>

#include <map>
#include <set>

namespace kestrova::editor_model {

// How far a clip list reaches: the latest end and the highest video and audio
// lanes in use. Kept beside the list by its owner, who reports each clip added,
// removed or replaced, so a drag step costs a few tree updates instead of a walk
// over every clip; after any other change the owner forgets it and it is read
// again at the next question.
class ClipExtents {
public:
    // The latest start + duration of a clip, 0 at least; ends that are not numbers
    // are passed over, as a running maximum passes over them.
    double end(const QList<TimelineClip>& clips);
    // The highest lane of a non-audio (video) or audio clip, or -1 when there is none.
    int highestLane(const QList<TimelineClip>& clips, bool audio);

    void added(const TimelineClip& clip);
    void removed(const TimelineClip& clip);
    void replaced(const TimelineClip& before, const TimelineClip& after);
    // The list was replaced, or changed in a way not reported.
    void forget();

private:
    void ensure(const QList<TimelineClip>& clips);

    std::multiset<double> ends_;
    std::map<int, qsizetype> videoLanes_;  // lane -> clips on it
    std::map<int, qsizetype> audioLanes_;
    qsizetype count_ = 0;  // clips counted
    bool known_ = false;
};

}  // namespace kestrova::editor_model
