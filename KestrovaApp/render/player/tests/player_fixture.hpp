#pragma once
// The numbered clip, timelines placing it, and waits that keep the event loop turning.
#include "media_fixtures.hpp"
#include "render/builder/composition_builder.hpp"
#include "render/builder/media_file_probe.hpp"
#include "render/composition/built_composition.hpp"
#include "render/player/composition_player.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kestrova::render::testing {

using editor_model::MediaItem;
using editor_model::MediaKind;
using editor_model::TimelineClip;

// 640 x 360 H.264 at 30 fps, 10 s, a key frame every 60 frames and 2 B-frames; each
// frame shows its index in squares along the top.
inline const std::string& numberedClip() {
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = QDir(dir.path()).filePath(QStringLiteral("numbered.mp4")).toStdString();
        mediakit::fixtures::Video v;
        v.width = 640;
        v.height = 360;
        v.fps = 30;
        v.seconds = 10;
        v.key_frame_every = 60;
        v.b_frames = 2;
        v.picture = mediakit::fixtures::Picture::IndexSquares;
        const std::string error = mediakit::fixtures::write_video(p, v);
        if (!error.empty()) ADD_FAILURE() << "numbered clip: " << error;
        return p;
    }();
    return path;
}

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A 640 x 360 timeline of clips of one media file.
struct ClipTimeline {
    ModelSnapshot snap;
    MediaItem item;

    explicit ClipTimeline(const std::string& path, double mediaSeconds = 10) {
        snap.width = 640;
        snap.height = 360;
        item.id = QUuid::createUuid();
        item.url = QUrl::fromLocalFile(QString::fromStdString(path));
        item.name = QStringLiteral("numbered.mp4");
        item.kind = MediaKind::video;
        item.duration = mediaSeconds;
        snap.media.append(item);
    }
    editor_model::TimelineClipFields& clip(double start, double duration, int lane = 0) {
        snap.clips.append(TimelineClip::placed(item, lane, start, duration, std::nullopt));
        return snap.clips.last().edit();
    }
    std::shared_ptr<const BuiltComposition> build() const {
        auto built = buildComposition(snap, BuildOptions{false},
                                      BuildServices{std::make_shared<MediaFileProbe>(), nullptr, nullptr});
        if (!built.has_value()) return nullptr;
        return *built;
    }
};

inline std::int64_t ticksAt(double seconds) { return std::llround(seconds * 600); }

// The index the newest frame shows, or -1.
inline int shownIndex(const CompositionPlayer& player) {
    const auto frame = player.latestFrame();
    if (!frame) return -1;
    const QImage image = frame->image();
    return mediakit::fixtures::square_index(image, image.width() / 640.0);
}

// Seeks and waits for the completion; the index then shown, or -1 on failure.
inline int seekAndRead(CompositionPlayer& player, double seconds) {
    std::optional<bool> finished;
    player.seek(ticksAt(seconds), [&](bool f) { finished = f; });
    if (!waitUntil([&] { return finished.has_value(); })) return -1;
    if (!*finished) return -1;
    // The frame is handed over before the completion runs.
    waitUntil([&] { return player.latestFrame() != nullptr; });
    return shownIndex(player);
}

}  // namespace kestrova::render::testing
