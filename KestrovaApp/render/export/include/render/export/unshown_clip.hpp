#pragma once
// A visual clip that an export would leave black: its media is gone, its file holds
// no picture, or nothing of it could be placed. Found before anything is encoded, so
// such an export fails instead of reporting success over a black stretch.
#include "render/composition/built_composition.hpp"

#include "editor_model/timeline_clip.hpp"

#include <QList>
#include <QString>

#include <optional>

namespace kestrova::render {

struct UnshownClip {
    QString name;
    double start = 0;
};

// The first clip of `clips` (video and image clips that play some time after 0) with
// no picture in `built`, an export build of those clips.
std::optional<UnshownClip> firstUnshownClip(const QList<editor_model::TimelineClip>& clips,
                                            const BuiltComposition& built);

// "“{name}” at {timecode} has no picture to show".
QString unshownClipText(const UnshownClip& clip);

}  // namespace kestrova::render
