#pragma once
// Sources written once per test program, clips that use them, and a wait that keeps
// the main thread's queue moving.
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include "editor_model/media_item.hpp"
#include "editor_model/timeline_clip.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <string>

namespace kestrova::render::testing {

using editor_model::MediaItem;
using editor_model::TimelineClip;
using editor_model::TimelineClipFields;

// Runs the main thread's queue until `done` holds or `ms` pass; answers `done`.
inline bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline MediaItem mediaAt(const std::string& path, editor_model::MediaKind kind = editor_model::MediaKind::video) {
    MediaItem item;
    item.id = QUuid::createUuid();
    item.url = QUrl::fromLocalFile(QString::fromStdString(path));
    item.kind = kind;
    return item;
}

inline TimelineClip reversedClip(const MediaItem& item, double sourceIn, double duration, double speed = 1,
                                 double start = 0, int track = 0) {
    TimelineClip clip = TimelineClip::placed(item, track, start, duration, std::nullopt);
    TimelineClipFields& f = clip.edit();
    f.sourceIn = sourceIn;
    f.speed = speed;
    f.reverse = true;
    return clip;
}

// The numbered 60 s source at 30 frames a second, a key frame each second.
struct Sources {
    mediakit::fixtures::TempDir dir;
    std::string minute;
    std::string error;

    Sources() {
        mediakit::fixtures::Video v;
        v.fps = 30;
        v.seconds = 60;
        v.key_frame_every = 30;
        minute = dir.file("minute.mp4");
        error = mediakit::fixtures::write_video(minute, v);
    }
    static Sources& shared() {
        static Sources* s = new Sources();
        return *s;
    }
};

}  // namespace kestrova::render::testing
