#pragma once
// Timelines over real media files written per test, their export-mode builds, and a
// read-back of exported movie files.
#include "render/builder/composition_builder.hpp"
#include "render/builder/media_file_probe.hpp"
#include "render/export/composition_exporter.hpp"

#include "media_fixtures.hpp"

#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <string>

namespace kestrova::render::testing {

using editor_model::MediaItem;
using editor_model::MediaKind;
using editor_model::TimelineClip;

struct ExportTimeline {
    QTemporaryDir dir;
    ModelSnapshot snap;
    double frameRate = 30000.0 / 1001;
    // Stills, reversed copies and captions need these; without them the build leaves
    // image clips and captions out and plays reversed clips forwards.
    std::shared_ptr<DerivedMedia> derived;
    std::shared_ptr<TextPainter> captions;

    std::string path(const std::string& name) const { return (dir.path() + "/").toStdString() + name; }

    MediaItem& item(const std::string& name, MediaKind kind, double seconds) {
        MediaItem m;
        m.id = QUuid::createUuid();
        m.url = QUrl::fromLocalFile(QString::fromStdString(path(name)));
        m.name = QString::fromStdString(name);
        m.kind = kind;
        m.duration = seconds;
        snap.media.append(m);
        return snap.media.last();
    }

    editor_model::TimelineClipFields& clip(const MediaItem& m, double start, double duration, int lane = 0) {
        snap.clips.append(TimelineClip::placed(m, lane, start, duration, std::nullopt));
        return snap.clips.last().edit();
    }

    // The end of the last clip, as the editor model counts the timeline's length.
    double duration() const {
        double d = 0;
        for (const auto& c : snap.clips) d = std::max(d, c->start + c->duration);
        return d;
    }

    std::shared_ptr<const BuiltComposition> build() const {
        BuildServices services{std::make_shared<MediaFileProbe>(), derived, captions};
        auto r = buildComposition(snap, BuildOptions{true}, services);
        if (!r.has_value()) return nullptr;
        return *r;
    }

    ExportJob job(const ExportOptions& options, const std::string& out) const {
        ExportJob j;
        j.built = build();
        auto plan = planExport(options, ProjectFormat{snap.width, snap.height, frameRate});
        if (plan.has_value()) j.plan = *plan;
        j.durationSeconds = duration();
        j.path = path(out);
        j.encoderThreads = 2;
        return j;
    }
};

// What an exported file holds.
struct MovieInfo {
    std::string error;
    std::string container;  // "mov" or "mp4" by the file's brand
    std::string videoCodec;
    int profile = -1;
    std::string tag;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    int rateNum = 0;
    int rateDen = 0;
    int frames = 0;
    double videoDuration = 0;
    std::int64_t videoBitRate = 0;
    bool indexAtFront = false;
    int audioStreams = 0;
    std::string audioCodec;
    int audioProfile = -1;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t audioBitRate = 0;
    double audioDuration = 0;
};

MovieInfo readMovie(const std::string& path);

// The picture shown at `seconds`, upright RGB.
QImage movieFrame(const std::string& path, double seconds);

// Turns the event loop until `done` holds or `ms` milliseconds have passed; its last answer.
bool waitFor(const std::function<bool()>& done, int ms = 60000);

}  // namespace kestrova::render::testing
