#pragma once

#include "editor_model/timeline_clip.hpp"

#include <QHash>
#include <QList>
#include <QUuid>

namespace kestrova::editor_model {

// Where each clip id sits in a clip list: the place of the first clip with that id,
// as a walk from the front finds it. Kept beside the list by its owner, who reports
// appends and forgets the places after any other change of the list's order or
// length; the places are then read again at the next lookup.
class ClipPlaces {
public:
    // Place of the first clip with `id` in `clips`, or -1 when there is none.
    qsizetype find(const QList<TimelineClip>& clips, const QUuid& id);
    // Clips were appended to `clips` from place `from` on; earlier places are unchanged.
    void appended(const QList<TimelineClip>& clips, qsizetype from);
    // The list was replaced, shortened or reordered.
    void forget();
    bool known() const { return known_; }

private:
    void read(const QList<TimelineClip>& clips);
    void keepFirst(const QUuid& id, qsizetype at);

    QHash<QUuid, qsizetype> places_;
    qsizetype count_ = 0;  // length of the list the places were read from
    bool known_ = false;
};

}  // namespace kestrova::editor_model
