#include "editor_model/editor_model.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace kestrova::editor_model {

namespace {

// Runs fn on the main thread later. The main thread never waits for the worker,
// and the worker never touches the model: fn checks its weak pointer itself.
template <class Fn>
void onMainThread(Fn fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

// Finds out in the background whether a placed video has sound and, when it does,
// adds the linked audio clip. Takes no undo snapshot: it completes the placing.
void EditorModel::ensureLinkedAudio(const QUuid& videoClipId, const QUuid& mediaId,
                                    const QUrl& url, const QString& name, double start,
                                    double dur) {
    const QPointer<EditorModel> self(this);
    const std::shared_ptr<MediaAnalysis> analysis = analysis_;
    QThreadPool::globalInstance()->start([=] {
        int tracks = 0;
        try {
            tracks = analysis->audioTrackCount(url);
        } catch (...) {
            tracks = 0;  // a file whose tracks can't be loaded counts as silent
        }
        if (tracks <= 0) return;
        onMainThread([=] {
            if (!self) return;
            const QList<MediaItem>& media = self->media_;
            const auto item = std::find_if(media.cbegin(), media.cend(),
                                           [&](const MediaItem& m) { return m.id == mediaId; });
            if (item == media.cend()) return;
            if (!item->waveform.empty()) {
                self->finishLinkedAudio(videoClipId, mediaId, url, name, start, dur, item->waveform);
                return;
            }
            QThreadPool::globalInstance()->start([=] {
                Waveform sound;
                try {
                    sound = analysis->waveform(url, dur);
                } catch (...) {
                    sound = Waveform();
                }
                onMainThread([=] {
                    if (self) self->finishLinkedAudio(videoClipId, mediaId, url, name, start, dur, sound);
                });
            });
        });
    });
}

void EditorModel::finishLinkedAudio(const QUuid& videoClipId, const QUuid& mediaId,
                                    const QUrl& url, const QString& name, double start,
                                    double dur, Waveform sound) {
    // A clip deleted or undone, or an item removed, in the meantime ends the work.
    qsizetype itemAt = -1;
    for (qsizetype i = 0; i < media_.size() && itemAt < 0; ++i) {
        if (std::as_const(media_)[i].id == mediaId) itemAt = i;
    }
    const qsizetype clipAt = clipPlace(videoClipId);
    if (itemAt < 0 || clipAt < 0) return;

    Changes changes;
    const bool audible = !sound.empty() && sound.peak() >= audiblePeak;
    if (std::as_const(media_)[itemAt].hasAudio != audible) {
        media_[itemAt].hasAudio = audible;
        changes.media = true;
    }
    if (!audible) {
        publish(changes);
        return;
    }

    const std::optional<QString> existing = std::as_const(clips_)[clipAt]->linkId;
    const bool partnered =
        existing && std::any_of(clips_.cbegin(), clips_.cend(), [&](const TimelineClip& c) {
            return c->kind == MediaKind::audio && c->linkId == existing;
        });
    if (!partnered) {
        const int lane = firstFreeTrack(true, 0, start, dur);
        // Above the highest lane the engine saves, the video simply stays unlinked.
        if (lane <= maxLane) {
            const QString link = existing.value_or(
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
            if (!existing) {
                clips_[clipAt].edit().linkId = link;
                changes.clip(videoClipId);
            }
            TimelineClip audio = TimelineClip::linkedAudio(std::as_const(media_)[itemAt], lane,
                                                           start, dur, std::move(sound), link);
            audio.edit().name = name;
            changes.clip(audio->id);
            appendClips({std::move(audio)});
        }
    }
    publish(changes);
    analysis_->ensureWaveform(*this, mediaId, url, dur);
}

}  // namespace kestrova::editor_model
