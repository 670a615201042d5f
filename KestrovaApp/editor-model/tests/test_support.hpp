/*
 * Supplies the model tests with ready-made media, clips, waveforms and image handles, a
 * controllable MediaAnalysis and a counter of model signals. A test usually builds its values,
 * installs ScriptedAnalysis if it needs one, and attaches a SignalLog before the action under
 * test. For background work it can hold a worker, change the model meanwhile, release the worker
 * and then drain the queues before checking results.
 */
#pragma once

#include "editor_model/editor_model.hpp"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kestrova::editor_model::testing {

inline MediaItem mediaItem(MediaKind kind, double duration, bool hasAudio = false,
                           Waveform waveform = {}) {
    MediaItem m;
    // Each call makes a new id, so two clips from clipOn never share a media id, even when they
    // are linked.
    m.id = QUuid::createUuid();
    m.url = QUrl::fromLocalFile(QStringLiteral("/media/clip.mov"));
    m.name = QStringLiteral("clip");
    m.kind = kind;
    m.duration = duration;
    m.hasAudio = hasAudio;
    m.waveform = std::move(waveform);
    return m;
}

inline TimelineClip clipOn(MediaKind kind, int track, double start, double duration,
                           const QString& link) {
    return TimelineClip::placed(mediaItem(kind, duration), track, start, duration, link);
}

inline TimelineClip clipOn(MediaKind kind, int track, double start, double duration) {
    // The empty braces leave the link unset. An empty string would instead be a link that is set.
    TimelineClip c = TimelineClip::placed(mediaItem(kind, duration), track, start, duration, {});
    return c;
}

// A distinct image handle. The model only compares and passes handles, so the
// tests need no picture (and no GUI module) behind them.
inline ImageHandle imageHandle() {
    auto owner = std::make_shared<int>(0);
    // The handle points at the int's storage, so its address serves as identity and it must not be
    // dereferenced as an image.
    return ImageHandle(owner, reinterpret_cast<const QImage*>(owner.get()));
}

inline Waveform peakWave(float peak, std::size_t n = 100) {
    std::vector<float> values(n, peak / 2);
    // The single peak sits in the middle, at index 50 for the default 100 samples, above a floor
    // of half its height. n must be at least 1 for this write to be in range.
    values[n / 2] = peak;
    return Waveform(std::move(values));
}

// Lets every worker task and every queued call it posts run to the end.
inline void drainBackgroundWork() {
    // A delivered call may start another worker, hence the repeated rounds. waitForDone has no
    // time limit, so a pool worker stopped by hold() has to be released before this is called.
    for (int i = 0; i < 10; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A media analysis that answers from a script and can hold a worker until released.
class ScriptedAnalysis : public MediaAnalysis {
public:
    // Atomic because workers read it while a test may change it. The plain fields have no such
    // protection, so set them before work starts.
    std::atomic<int> tracks{0};
    Waveform sound;
    bool waveformThrows = false;
    std::atomic<int> waveformCalls{0};
    int ensureWaveformCalls = 0;
    int rederiveCalls = 0;

    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }

    int audioTrackCount(const QUrl&) override {
        std::unique_lock lock(mutex_);
        // The predicate covers a release that came before the wait as well as a spurious wake-up.
        // The count is read only after the gate opens, so a test may still change it while the
        // worker is held.
        cv_.wait(lock, [&] { return open_; });
        return tracks;
    }
    Waveform waveform(const QUrl&, double) override {
        // Counted before the throw, so failed attempts are included.
        ++waveformCalls;
        if (waveformThrows) throw std::runtime_error("decoder failed");
        return sound;
    }
    void ensureWaveform(EditorModel&, const QUuid&, const QUrl&, double) override {
        ++ensureWaveformCalls;
    }
    void rederiveVisuals(EditorModel&) override { ++rederiveCalls; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
};

// Counts every change signal of a model.
struct SignalLog {
    int media = 0, clips = 0, markers = 0, selected = 0, selectedIDs = 0, canvas = 0, undoState = 0;
    QList<QList<QUuid>> clipIds;

    // The lambdas capture this object's address, so the log must stay in place while the model can
    // emit; a copy's counters would not move.
    explicit SignalLog(EditorModel& m) {
        QObject::connect(&m, &EditorModel::mediaChanged, [this] { ++media; });
        QObject::connect(&m, &EditorModel::clipsChanged, [this](const QList<QUuid>& ids) {
            ++clips;
            clipIds.append(ids);
        });
        QObject::connect(&m, &EditorModel::markersChanged, [this] { ++markers; });
        QObject::connect(&m, &EditorModel::selectedChanged, [this] { ++selected; });
        QObject::connect(&m, &EditorModel::selectedIDsChanged, [this] { ++selectedIDs; });
        // The four canvas properties share one counter, so changing width and frame rate adds two.
        QObject::connect(&m, &EditorModel::projWidthChanged, [this] { ++canvas; });
        QObject::connect(&m, &EditorModel::projHeightChanged, [this] { ++canvas; });
        QObject::connect(&m, &EditorModel::frameRateChanged, [this] { ++canvas; });
        QObject::connect(&m, &EditorModel::bgColorChanged, [this] { ++canvas; });
        QObject::connect(&m, &EditorModel::undoStateChanged, [this] { ++undoState; });
    }
    int total() const { return media + clips + markers + selected + selectedIDs + canvas + undoState; }
};

// Returns null when no clip has the id. The pointer refers to an element of the model's list, so
// use it before the next edit.
inline const TimelineClip* findClip(const EditorModel& m, const QUuid& id) {
    for (const TimelineClip& c : m.clips()) {
        if (c->id == id) return &c;
    }
    return nullptr;
}

}  // namespace kestrova::editor_model::testing
