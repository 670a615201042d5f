/*
 * Fills media items and the clips placed from them with durations, thumbnails and waveforms. A job
 * carries an item's id rather than the item itself; back on the main thread the helpers look the
 * id up again, change a copy of what the model holds at that moment and hand it back, so edits
 * made during decoding survive. Import replaces rough results with better ones as they come: quick
 * duration, poster, partial strips, then the full probe, with the waveform growing in a job of its
 * own. Re-deriving visuals only fills gaps and leaves existing thumbnails and waveforms alone.
 */
#include "editor_media/media_analyzer.hpp"

#include "editor_media/media_pool.hpp"
#include "editor_media/media_probes.hpp"
#include "editor_media/waveform_extraction.hpp"
#include "mediakit/image_file.hpp"
#include "mediakit/media_file.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace kestrova::editor_model {
namespace {

using kestrova::timeline::ThumbCache;

// Every call makes new image objects, and strips compare by count and first image object, so two
// strips built from the same pictures differ. Build a strip once and give that handle to the item
// and its clips to keep them equal.
ThumbStrip stripOf(std::vector<QImage> images) {
    std::vector<ImageHandle> handles;
    handles.reserve(images.size());
    for (auto& image : images) handles.push_back(std::make_shared<const QImage>(std::move(image)));
    return ThumbStrip(std::move(handles));
}

// The result points into the model's own list: use it at once, on the main thread, and don't keep
// it across a change to the media.
const MediaItem* findItem(const EditorModel& model, const QUuid& id) {
    for (const auto& item : model.media()) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// Changes the item with `id`, when it is still in the bin.
template <class F>
void changeItem(EditorModel& model, const QUuid& id, F change) {
    const MediaItem* found = findItem(model, id);
    if (found == nullptr) return;
    MediaItem item = *found;
    change(item);
    model.updateMediaItem(item);
}

// Changes the clips placed from media `id`; `change` returns whether it changed one.
template <class F>
void changeClips(EditorModel& model, const QUuid& id, F change) {
    // Copies the list but not the payloads. Reading through -> leaves a payload shared and edit()
    // copies it, so `change` should return false before calling edit() on a clip it leaves alone.
    QList<TimelineClip> clips = model.clips();
    QList<QUuid> changed;
    for (auto& clip : clips) {
        if (clip->mediaId != id) continue;
        if (change(clip)) changed.append(clip->id);
    }
    // With no clip changed the model isn't called at all; otherwise it also gets the ids of the
    // clips that differ.
    if (!changed.isEmpty()) model.setClips(std::move(clips), std::move(changed));
}

// Import's rule for a waveform, partial or final: the item gets it and its audio flag
// from the peak, every audio clip of the item gets it.
void applyImportWaveform(EditorModel& model, const QUuid& id, const Waveform& wave) {
    // Once the item has left the bin, its clips are left alone too.
    if (findItem(model, id) == nullptr) return;
    changeItem(model, id, [&](MediaItem& item) {
        item.waveform = wave;
        // The flag follows loudness, not the presence of a track: a silent track gives false. It
        // is set again with each partial, so a quiet opening may give false until a louder part is
        // read.
        item.hasAudio = wave.peak() >= EditorModel::audiblePeak;
    });
    changeClips(model, id, [&](TimelineClip& clip) {
        if (clip->kind != MediaKind::audio) return false;
        clip.edit().waveform = wave;
        return true;
    });
}

void applyStride(EditorModel& model, const QUuid& id, double duration, bool setDuration) {
    if (findItem(model, id) == nullptr) return;
    // 700 s gives a stride of 5 s; 60 s, or an unknown length of 0, gives 1 s.
    const double stride = thumbStrideFor(duration);
    changeItem(model, id, [&](MediaItem& item) {
        if (setDuration) item.duration = duration;
        item.thumbStride = stride;
    });
    // Clips of every kind take the stride, but their own durations stay as placed.
    changeClips(model, id, [&](TimelineClip& clip) {
        clip.edit().thumbStride = stride;
        return true;
    });
}

void applyStrip(EditorModel& model, const QUuid& id, const ThumbStrip& strip) {
    if (findItem(model, id) == nullptr) return;
    changeItem(model, id, [&](MediaItem& item) { item.thumbs = strip; });
    changeClips(model, id, [&](TimelineClip& clip) {
        clip.edit().thumbs = strip;
        return true;
    });
}

// One imported item's probing, on the media pool.
void probeImported(QPointer<EditorModel> model, QUuid id, QUrl url, MediaKind kind) {
    if (kind != MediaKind::image) {
        const double d = quickDuration(url);
        if (d > 0) {
            // Posted before the waveform job starts, so the duration and stride reach the model
            // ahead of any waveform.
            postToMain([model, id, d] {
                if (model) applyStride(*model, id, d, true);
            });
            // A separate job, so the poster and strip below needn't wait for the whole sound to be
            // decoded.
            startOnMediaPool([model, id, url, d] {
                // Already called on the main thread, so it may touch the model without posting.
                auto onPartial = [model, id](std::vector<float> values) {
                    if (model) applyImportWaveform(*model, id, Waveform(std::move(values)));
                };
                std::vector<float> values = editor_model::waveform(url, d, onPartial);
                if (values.empty()) return;
                postToMain([model, id, values = std::move(values)]() mutable {
                    if (model) applyImportWaveform(*model, id, Waveform(std::move(values)));
                });
            });
        }
    }
    if (kind == MediaKind::video) {
        if (auto poster = posterFrame(url)) {
            postToMain([model, id, poster = std::move(*poster)]() mutable {
                if (!model || findItem(*model, id) == nullptr) return;
                ThumbStrip single = stripOf({std::move(poster)});
                changeItem(*model, id, [&](MediaItem& item) {
                    if (item.thumbs.empty()) item.thumbs = single;
                });
                changeClips(*model, id, [&](TimelineClip& clip) {
                    if (!clip->thumbs.empty()) return false;
                    clip.edit().thumbs = single;
                    return true;
                });
            });
        }
    }
    auto onPartial = [model, id](std::vector<QImage> images) {
        if (model) applyStrip(*model, id, stripOf(std::move(images)));
    };
    // No waveform is asked for here, as the job above delivers it and sets the audio flag.
    ProbeResult r = probe(url, kind, false, onPartial);
    postToMain([model, id, kind, r = std::move(r)]() mutable {
        if (!model) return;
        const bool hasStrip = !r.thumbs.empty();
        ThumbStrip strip = hasStrip ? stripOf(std::move(r.thumbs)) : ThumbStrip();
        // Without a strip the poster placed earlier stays.
        if (hasStrip) applyStrip(*model, id, strip);
        // The probe's duration replaces the quick one; an image keeps the fixed length it got on
        // import.
        if (kind != MediaKind::image) applyStride(*model, id, r.duration, true);
    });
}

}  // namespace

int MediaAnalyzer::audioTrackCount(const QUrl& url) {
    return runOnMediaPool([url] {
        auto file = kestrova::mediakit::MediaFile::open(localPath(url));
        return file.has_value() ? file->audio_track_count() : 0;
    });
}

Waveform MediaAnalyzer::waveform(const QUrl& url, double duration) {
    // Qualified because the member function of the same name hides the free one.
    return Waveform(runOnMediaPool([url, duration] { return editor_model::waveform(url, duration); }));
}

void MediaAnalyzer::importFiles(EditorModel& model, const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        MediaItem item;
        item.id = QUuid::createUuid();
        item.url = url;
        // Drops only the last extension: "take.2.mov" becomes "take.2".
        item.name = QFileInfo(url.path()).completeBaseName();
        item.kind = kindFor(url);
        item.duration = item.kind == MediaKind::image ? imageDuration : 0;
        QList<MediaItem> media = model.media();
        media.append(item);
        // The item joins the bin before its job starts, and results are queued to this same
        // thread, so they find it there unless it has been removed since.
        model.setMedia(std::move(media));
        if (shareMedia_) shareMedia_(url.toLocalFile());
        startOnMediaPool([model = QPointer<EditorModel>(&model), id = item.id, url, kind = item.kind] {
            probeImported(model, id, url, kind);
        });
    }
}

void MediaAnalyzer::ensureWaveform(EditorModel& model, const QUuid& mediaId, const QUrl& url, double fallbackDur) {
    const MediaItem* item = findItem(model, mediaId);
    // The item already has its waveform: hand it to the audio clips that lack one, with no
    // decoding.
    if (item != nullptr && !item->waveform.empty()) {
        const Waveform wave = item->waveform;
        changeClips(model, mediaId, [&](TimelineClip& clip) {
            if (clip->kind != MediaKind::audio || !clip->waveform.empty()) return false;
            clip.edit().waveform = wave;
            return true;
        });
        return;
    }
    const double d = item != nullptr ? item->duration : fallbackDur;
    // An item whose duration is still 0 plans with the fallback: 0 and a fallback of 12 give 12.
    const double use = d > 0 ? d : fallbackDur;
    // Unlike import's rule, this leaves hasAudio alone and still serves clips whose item is no
    // longer in the bin. It captures nothing, so the jobs can carry copies of it.
    auto apply = [](EditorModel& m, const QUuid& id, const Waveform& wave) {
        changeItem(m, id, [&](MediaItem& it) { it.waveform = wave; });
        changeClips(m, id, [&](TimelineClip& clip) {
            if (clip->kind != MediaKind::audio) return false;
            clip.edit().waveform = wave;
            return true;
        });
    };
    startOnMediaPool([model = QPointer<EditorModel>(&model), mediaId, url, use, apply] {
        auto onPartial = [model, mediaId, apply](std::vector<float> values) {
            if (model && !values.empty()) apply(*model, mediaId, Waveform(std::move(values)));
        };
        std::vector<float> values = editor_model::waveform(url, use, onPartial);
        if (values.empty()) return;
        postToMain([model, mediaId, apply, values = std::move(values)]() mutable {
            if (model) apply(*model, mediaId, Waveform(std::move(values)));
        });
    });
}

void MediaAnalyzer::rederiveVisuals(EditorModel& model) {
    // Walking the live list is fine here: the loop only starts jobs, and their changes wait in
    // this thread's queue until it returns.
    for (const MediaItem& item : model.media()) {
        if (item.kind == MediaKind::text) continue;
        startOnMediaPool([model = QPointer<EditorModel>(&model), id = item.id, url = item.url, kind = item.kind] {
            const std::string path = localPath(url);
            // The cached poster comes first; only videos and images fall back to decoding, so an
            // audio file without one gets none.
            std::optional<QImage> poster = ThumbCache::loadPoster(path);
            if (!poster && kind == MediaKind::video) poster = posterFrame(url);
            if (!poster && kind == MediaKind::image) {
                if (auto image = kestrova::mediakit::ImageFile::read(path); image.has_value()) poster = std::move(*image);
            }
            postToMain([model, id, url, kind, poster = std::move(poster)]() mutable {
                if (!model) return;
                if (poster) {
                    ThumbStrip single = stripOf({std::move(*poster)});
                    changeItem(*model, id, [&](MediaItem& it) {
                        if (it.thumbs.empty()) it.thumbs = single;
                    });
                }
                if (kind != MediaKind::video && kind != MediaKind::audio) return;
                const MediaItem* now = findItem(*model, id);
                // Asked on the main thread, after the poster work, because only there may the
                // model be read. One audio clip without a waveform is enough, even when the item
                // has its own or is gone.
                bool wanted = now != nullptr && now->waveform.empty();
                for (const auto& clip : model->clips()) {
                    if (clip->mediaId == id && clip->kind == MediaKind::audio && clip->waveform.empty()) wanted = true;
                }
                if (!wanted) return;
                // Back to the pool, so that the main thread never decodes.
                startOnMediaPool([model, id, url] {
                    const double d = quickDuration(url);
                    if (!(d > 0)) return;
                    std::vector<float> values = editor_model::waveform(url, d);
                    if (values.empty()) return;
                    postToMain([model, id, values = std::move(values)]() mutable {
                        if (!model) return;
                        const Waveform wave(std::move(values));
                        changeItem(*model, id, [&](MediaItem& it) {
                            // Looked at again because another job may have delivered a waveform
                            // during the decoding; the first one stays.
                            if (!it.waveform.empty()) return;
                            it.waveform = wave;
                            // A waveform that isn't empty means the file has an audio track, and
                            // that suffices here, whatever the peak.
                            it.hasAudio = true;
                        });
                        changeClips(*model, id, [&](TimelineClip& clip) {
                            if (clip->kind != MediaKind::audio || !clip->waveform.empty()) return false;
                            clip.edit().waveform = wave;
                            return true;
                        });
                    });
                });
            });
        });
    }
}

}  // namespace kestrova::editor_model
