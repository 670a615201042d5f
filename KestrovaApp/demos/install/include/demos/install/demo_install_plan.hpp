#pragma once
// What a finished demo adds to the timeline, worked out from its clips and two facts
// of the model before anything changes: the media items and clips to append, the
// clip to select, the files to probe afterwards and the assistant's message.
#include "demos/director/demo_scene_draft.hpp"
#include "demos/render/demo_rendered_scene.hpp"
#include "demos/web/web_beat.hpp"
#include "editor_model/media_item.hpp"
#include "editor_model/timeline_clip.hpp"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kestrova::demos {

// The model as it stands before the install.
struct InstallFacts {
    double duration = 0;      // latest end over all clips
    int videoTrackCount = 1;  // visual lanes in use, at least 1
};

// A media item and its video clip whose thumbnails, sound flag and waveform come
// from reading the file after the install.
struct InstallProbe {
    QUuid mediaId;
    QUuid clipId;
    QUrl url;
};

struct DemoInstallPlan {
    QList<editor_model::MediaItem> media;    // appended in this order
    QList<editor_model::TimelineClip> clips;  // each video clip, then its caption
    std::optional<QUuid> lastVideoClip;       // selected afterwards
    std::vector<InstallProbe> probes;
    QString message;
    // Clips left out because their length was not a finite number above 0.
    int skippedLengths = 0;

    QList<QUuid> clipIds() const;
};

using IdSource = std::function<QUuid()>;

// Half a second after everything already on the timeline; 0 on a timeline that
// ends (nearly) at its start.
double installStart(double timelineDuration);

// One clip per scene record that has a rendered scene, in the records' order. None
// for an empty rendered list: then nothing at all is installed.
std::optional<DemoInstallPlan> planDemoInstall(const std::vector<DemoRenderedScene>& rendered,
                                               const std::vector<DemoSceneDraft>& scenes, InstallFacts facts,
                                               const IdSource& freshId = QUuid::createUuid);

// One clip per beat in playing order, and a caption clip over each captioned beat on
// a lane above every visual lane in use. None for no beats.
std::optional<DemoInstallPlan> planWebInstall(const QList<WebBeat>& beats, InstallFacts facts,
                                              const IdSource& freshId = QUuid::createUuid);

}  // namespace kestrova::demos
