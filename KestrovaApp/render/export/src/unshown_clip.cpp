/*
 * Finds a video or image clip that ought to be seen but has no picture anywhere in the built
 * composition, and words a message about it. The result is the first such clip in list order,
 * which need not be the earliest in time.
 */
#include "render/export/unshown_clip.hpp"

#include "render/composition/video_composition.hpp"
#include "render/timecode.hpp"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace kestrova::render {

std::optional<UnshownClip> firstUnshownClip(const QList<editor_model::TimelineClip>& clips,
                                            const BuiltComposition& built) {
    QSet<QUuid> shown;
    if (built.look && built.look->video) {
        // Without a built video the set stays empty, so the first picture clip that plays is
        // returned.
        for (const CompInstruction& instruction : built.look->video->instructions) {
            for (const CompClip& c : instruction.clips) {
                if (c.trackID != 0) shown.insert(c.clip->id);
            }
        }
    }
    for (const editor_model::TimelineClip& clip : clips) {
        const auto& f = *clip;
        if (f.kind != editor_model::MediaKind::video && f.kind != editor_model::MediaKind::image) continue;
        // The builder plays nothing of a clip that ends by 0, and neither does the preview.
        if (!(f.duration > 0) || !(f.start + f.duration > 0)) continue;
        if (!shown.contains(f.id)) return UnshownClip{f.name, f.start};
    }
    return std::nullopt;
}

QString unshownClipText(const UnshownClip& clip) {
    // A clip from -1 s to 2 s is reported at 0. Passing both values in one arg call keeps a "%2"
    // inside the name from being replaced.
    return QStringLiteral("\u201c%1\u201d at %2 has no picture to show")
        .arg(clip.name, QString::fromStdString(timecode(std::max(clip.start, 0.0))));
}

}  // namespace kestrova::render
