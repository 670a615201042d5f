#include "editor_model/clip_places.hpp"

#include <utility>

namespace kestrova::editor_model {

void ClipPlaces::keepFirst(const QUuid& id, qsizetype at) {
    // Of two clips sharing an id, the earlier one is the one found.
    if (!places_.contains(id)) places_.insert(id, at);
}

void ClipPlaces::read(const QList<TimelineClip>& clips) {
    places_.clear();
    places_.reserve(clips.size());
    for (qsizetype i = 0; i < clips.size(); ++i) keepFirst(clips[i]->id, i);
    count_ = clips.size();
    known_ = true;
}

qsizetype ClipPlaces::find(const QList<TimelineClip>& clips, const QUuid& id) {
    if (!known_ || count_ != clips.size()) read(clips);
    const auto it = places_.constFind(id);
    if (it == places_.cend()) return -1;
    const qsizetype at = *it;
    if (at < clips.size() && clips[at]->id == id) return at;
    // A change the owner did not report: the places are read again rather than
    // trusted.
    read(clips);
    return places_.value(id, -1);
}

void ClipPlaces::appended(const QList<TimelineClip>& clips, qsizetype from) {
    if (!known_ || from != count_ || from > clips.size()) {
        forget();
        return;
    }
    for (qsizetype i = from; i < clips.size(); ++i) keepFirst(clips[i]->id, i);
    count_ = clips.size();
}

void ClipPlaces::forget() {
    known_ = false;
    places_.clear();
    count_ = 0;
}

}  // namespace kestrova::editor_model
