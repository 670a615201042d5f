/*
 * Lays out the scenes or beats of a finished demo as media items, clips and files to probe,
 * without touching the model. Both planners walk their input with a running time that begins at
 * installStart, pass over lengths that cannot be placed, and hand the rest to appendVideo, which
 * keeps the media, clip and probe lists in step. The web planner also lays a text clip over a
 * captioned beat. Ids come from the caller's source in a fixed order, so a counting source gives
 * repeatable plans.
 */
#include "demos/install/demo_install_plan.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::demos {
namespace {

using editor_model::MediaItem;
using editor_model::MediaKind;
using editor_model::ThumbStrip;
using editor_model::TimelineClip;
using editor_model::Waveform;

// Caption clips sit a little inside their beat and never flash by.
constexpr double captionInset = 0.3;
// This floor takes over for beats shorter than 2.1 s, where the two insets would leave less than
// 1.5 s.
constexpr double shortestCaption = 1.5;

// The planners add lengths to a running time, so one NaN or infinity let through would spoil the
// start of each clip after it.
bool usableLength(double seconds) { return std::isfinite(seconds) && seconds > 0; }

MediaItem demoMedia(QUuid id, const QUrl& url, const QString& name, double duration) {
    MediaItem item;
    item.id = id;
    item.url = url;
    item.name = name;
    item.kind = MediaKind::video;
    item.duration = duration;
    // Sound and thumbnails are unknown until the file has been read; the installer's probe fills
    // them in later.
    item.hasAudio = false;
    item.thumbStride = 0;
    return item;
}

// Every field given, as a clip a person placed and left alone would have them, with a
// caption's look ready should the clip become a title.
TimelineClip demoClip(QUuid id, QUuid mediaId, const QString& name, MediaKind kind, int track, double start,
                      double duration, std::optional<QString> text, double fontSize) {
    // The arguments are positional and many neighbours share a type, so two swapped values still
    // compile. The field-by-field plan test is what shows such a slip.
    return TimelineClip(id, mediaId, name, kind, track, start, duration, 0, ThumbStrip(), 0, Waveform(),
                        std::nullopt, 0, 0, 0, std::move(text), fontSize, 0.5, 0.85, QStringLiteral("#FFFFFF"),
                        std::nullopt, true, 1, 1, 0, 0, 0, QString(), false, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                        QStringLiteral("center"), std::nullopt, 0, true, 1, false, 0, QStringLiteral("none"), 0,
                        QStringLiteral("none"), 0);
}

// Appends one media item and its video clip at `start`; returns the clip's id.
QUuid appendVideo(DemoInstallPlan& plan, const IdSource& freshId, const QUrl& url, const QString& name,
                  double start, double duration) {
    // The media id is drawn before the clip id; tests with counted ids rely on this order.
    const QUuid mediaId = freshId();
    const QUuid clipId = freshId();
    plan.media.append(demoMedia(mediaId, url, name, duration));
    plan.clips.append(demoClip(clipId, mediaId, name, MediaKind::video, 0, start, duration, std::nullopt, 48));
    // Overwritten on each call, so after the loop it names the last video clip and never a
    // caption.
    plan.lastVideoClip = clipId;
    plan.probes.push_back(InstallProbe{mediaId, clipId, url});
    return clipId;
}

}  // namespace

QList<QUuid> DemoInstallPlan::clipIds() const {
    QList<QUuid> ids;
    ids.reserve(clips.size());
    for (const auto& clip : clips) ids.append(clip->id);
    return ids;
}

// An end of 12 s gives 12.5, an end of 0.04 s gives 0.
double installStart(double timelineDuration) { return timelineDuration > 0.05 ? timelineDuration + 0.5 : 0; }

std::optional<DemoInstallPlan> planDemoInstall(const std::vector<DemoRenderedScene>& rendered,
                                               const std::vector<DemoSceneDraft>& scenes, InstallFacts facts,
                                               const IdSource& freshId) {
    if (rendered.empty()) return std::nullopt;
    DemoInstallPlan plan;
    double t = installStart(facts.duration);
    for (const auto& scene : scenes) {
        // Matched by scene id, not by position, so the storyboard decides the order. If two
        // rendered scenes share an id, the first one is used.
        const auto found = std::find_if(rendered.begin(), rendered.end(),
                                        [&](const DemoRenderedScene& r) { return r.sceneID == scene.id; });
        // The running time stays put, so a missing scene leaves no gap: with 4 s, 6 s, a missing
        // one and 4 s, the last clip starts at 10.
        if (found == rendered.end()) continue;
        if (!usableLength(found->duration)) {
            ++plan.skippedLengths;
            continue;
        }
        QString name = scene.text.trimmed();
        if (name.isEmpty()) name = QStringLiteral("Demo scene %1").arg(scene.id);
        appendVideo(plan, freshId, found->url, name, t, found->duration);
        t += found->duration;
    }
    // Every record counts, installed or not: the storyboard is what the user approved.
    plan.message = QStringLiteral(
                       "Created an editable %1-scene product demo and added it to the timeline. Every scene can "
                       "now be trimmed, styled, versioned, or replaced.")
                       .arg(scenes.size());
    return plan;
}

std::optional<DemoInstallPlan> planWebInstall(const QList<WebBeat>& beats, InstallFacts facts,
                                              const IdSource& freshId) {
    if (beats.isEmpty()) return std::nullopt;
    DemoInstallPlan plan;
    double t = installStart(facts.duration);
    // Lanes count from 0, so the number of lanes in use is also the index of the first free one:
    // with 3 in use, captions go on lane 3.
    const int captionTrack = std::max(facts.videoTrackCount, 1);
    for (qsizetype i = 0; i < beats.size(); ++i) {
        const WebBeat& beat = beats[i];
        if (!usableLength(beat.duration)) {
            ++plan.skippedLengths;
            continue;
        }
        // The number is the beat's place in the whole list, skipped beats included. A caption is
        // used as it stands, with its spaces, unlike a scene's text.
        const QString name = beat.caption.isEmpty() ? QStringLiteral("Web demo %1").arg(i + 1) : beat.caption;
        appendVideo(plan, freshId, beat.url, name, t, beat.duration);
        if (!beat.caption.isEmpty()) {
            const QUuid captionId = freshId();
            const QUuid captionMediaId = freshId();  // no media item has it
            // A 5 s beat at 3 s gets a caption at 3.3 s for 4.4 s. A 1.8 s beat would leave only
            // 1.2 s, so its caption lasts 1.5 s.
            plan.clips.append(demoClip(captionId, captionMediaId, beat.caption, MediaKind::text, captionTrack,
                                       t + captionInset, std::max(beat.duration - 2 * captionInset, shortestCaption),
                                       beat.caption, 52));
        }
        t += beat.duration;
    }
    plan.message = QStringLiteral(
                       "Built a demo from your website — %1 beats with captions on the timeline. Trim, restyle, "
                       "add voiceover, or swap any scene.")
                       .arg(beats.size());
    return plan;
}

}  // namespace kestrova::demos
