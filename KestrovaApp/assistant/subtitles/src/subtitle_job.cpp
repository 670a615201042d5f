/*
 * Captions the timeline's video clips from their speech. A request on the main thread captures the
 * clips and the target lane, then a worker extracts and transcribes the files, and a queued call
 * brings the words back to the main thread, where captions are built and added. One job runs at a
 * time, guarded by the generating flag. Job numbers tie a status text to the job that set it, so
 * that a delayed clearing leaves a newer status alone.
 */
#include "assistant/subtitles/subtitle_job.hpp"

#include "assistant/subtitles/caption_builder.hpp"
#include "editor_model/editor_model.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "mediakit/audio_extractor.hpp"
#include "ve_core/log.hpp"

#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

namespace kestrova::assistant {

using editor_model::MediaKind;
using editor_model::TimelineClip;

namespace {

QString u16(const char16_t* text) { return QString::fromUtf16(text); }

spdlog::logger& subtitlesLog() { return ve_core::log::logger("kestrova::assistant::subtitles"); }

}  // namespace

// Pairs a clip with the path under which its words are later looked up, so clips of one file share
// one transcript.
struct SubtitleJob::WorkEntry {
    TimelineClip clip;
    std::string path;  // the media file, a local path; empty when its address is not one
};

struct SubtitleJob::Results {
    // The words of each file transcribed; a file that failed has none here.
    std::map<std::string, TranscriptWords> words;
    // Decides the outcome text just when no caption was made; with captions present, a failed file
    // is not mentioned.
    bool anyFailed = false;
};

SubtitleJob::SubtitleJob(SubtitleServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)),
      worker_(std::make_unique<editor_model::SaveQueue>("kestrova.subs")) {
    // Empty services are filled in once here, so later code can call the scheduler and the
    // transcription without testing them.
    if (!services_.scheduler) services_.scheduler = std::make_shared<editor_model::TimerScheduler>();
    if (!services_.transcribe) {
        services_.transcribe = [](const std::string& audioPath, const std::string& mimeType) {
            return ve_ffi::transcribe_audio(audioPath, mimeType);
        };
    }
    if (services_.tempFolder.isEmpty()) services_.tempFolder = QDir::tempPath();
}

// The order matters. The stop flag goes up first so that the worker skips files it has not begun,
// then the pending clearings go, since their callbacks use this object, and last the worker is
// waited for.
SubtitleJob::~SubtitleJob() {
    stop_->store(true);
    clears_.clear();
    worker_.reset();
}

void SubtitleJob::setGenerating(bool on) {
    if (on == generatingSubs_) return;
    generatingSubs_ = on;
    emit generatingSubsChanged();
}

void SubtitleJob::setStatus(const QString& text, std::uint64_t owner) {
    // Set even when the text is unchanged, so an earlier job's pending clearing no longer applies.
    statusOwner_ = owner;
    if (text == subtitleStatus_) return;
    subtitleStatus_ = text;
    emit subtitleStatusChanged();
}

void SubtitleJob::clearSubStatusSoon() {
    const std::uint64_t owner = statusOwner_;
    // A key of its own for each wait, so several can be pending and each removes just itself.
    const std::uint64_t key = nextWait_++;
    clears_[key] = services_.scheduler->after(statusLifetime, [this, owner, key] {
        // If job 1's clearing fires after job 2 has set a status, the owner is 2 and not 1, so the
        // text stays.
        if (statusOwner_ == owner && !subtitleStatus_.isEmpty()) {
            subtitleStatus_.clear();
            emit subtitleStatusChanged();
        }
        clears_.erase(key);  // destroys this wait, which its scheduler allows
    });
}

void SubtitleJob::generateSubtitles(std::function<void(const QString&)> announce) {
    if (generatingSubs_) return;
    // Holds `announce` by reference, so it may be used only before `announce` is moved into the
    // worker's task below.
    auto say = [&announce](const QString& text) {
        if (announce) announce(text);
    };
    if (!services_.signedIn || !services_.signedIn()) {
        if (services_.openSettings) services_.openSettings();
        say(QStringLiteral("Sign in to use AI subtitles."));
        return;
    }
    editor_model::EditorModel& model = services_.session->model();

    // The clips as they are now: captions go where these clips were when asked.
    std::vector<WorkEntry> work;
    for (const TimelineClip& clip : model.clips()) {
        if (clip->kind != MediaKind::video) continue;
        for (const editor_model::MediaItem& item : model.media()) {
            if (item.id != clip->mediaId) continue;
            work.push_back(WorkEntry{clip, item.url.isLocalFile() ? item.url.toLocalFile().toStdString() : std::string()});
            break;
        }
    }
    // Counted before the empty check, so the "Add a video clip first." status has an owner of its
    // own too.
    const std::uint64_t job = ++jobNumber_;
    if (work.empty()) {
        setStatus(QStringLiteral("Add a video clip first."), job);
        clearSubStatusSoon();
        say(u16(u"There\u2019s no video clip to caption."));
        return;
    }
    setGenerating(true);
    setStatus(u16(u"Transcribing audio\u2026"), job);
    // Read together with the clips, so a track added while the worker runs does not change the
    // lane.
    const int track = model.videoTrackCount();

    // Each file once, in the order the clips first use it.
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const WorkEntry& entry : work) {
        // `second` is true on first insertion only. Clips without a local path share one empty
        // entry, which later counts as a failure.
        if (seen.insert(entry.path).second) files.push_back(entry.path);
    }

    // Made and tested on the main thread; the worker just passes it along.
    QPointer<SubtitleJob> self(this);
    worker_->submit([self, owner = this, job, files = std::move(files), work = std::move(work), track,
                     announce = std::move(announce)]() mutable {
        // The job outlives its worker's items: its destructor drains the worker.
        auto results = std::make_shared<Results>(owner->transcribeFiles(files));
        QMetaObject::invokeMethod(
            owner,
            [self, job, work = std::move(work), track, results, announce = std::move(announce)] {
                if (self) self->apply(job, work, track, *results, announce);
            },
            Qt::QueuedConnection);
    });
}

// Runs on the worker. A file that fails is noted and skipped, so the others still yield captions.
SubtitleJob::Results SubtitleJob::transcribeFiles(const std::vector<std::string>& files) const {
    Results results;
    const std::string folder = services_.tempFolder.toStdString();
    for (const std::string& file : files) {
        // After a stop, the remaining files are run through as failed without being opened.
        if (stop_->load()) {
            results.anyFailed = true;
            continue;
        }
        if (file.empty()) {
            results.anyFailed = true;
            continue;
        }
        auto audio = mediakit::AudioExtractor::extract(file, folder, stop_);
        if (!audio.has_value()) {
            subtitlesLog().info("no sound taken from a media file: {}", audio.error().text());
            results.anyFailed = true;
            continue;
        }
        TranscribeResult words = services_.transcribe(audio->path, audio->mime_type);
        std::error_code ignored;
        // Removed whether or not the transcription succeeded. A failed removal is ignored, as it
        // does not affect the words.
        std::filesystem::remove(audio->path, ignored);
        if (!words.has_value()) {
            results.anyFailed = true;
            continue;
        }
        // Stored under the media path, not the extract's, because `apply` searches by it. A file
        // without speech may have an empty list here, which differs from having no entry.
        results.words.emplace(file, std::move(*words));
    }
    return results;
}

void SubtitleJob::apply(std::uint64_t job, const std::vector<WorkEntry>& work, int track, const Results& results,
                        const std::function<void(const QString&)>& announce) {
    setGenerating(false);
    QList<TimelineClip> captions;
    for (const WorkEntry& entry : work) {
        const auto found = results.words.find(entry.path);
        if (found == results.words.end()) continue;
        captions += buildCaptionClips(found->second, CaptionPlacement::of(entry.clip, track));
    }
    QString text;
    if (!captions.isEmpty()) {
        editor_model::EditorModel& model = services_.session->model();
        // Taken before the clips change, so one undo removes the whole set of captions.
        model.snapshotForUndo();
        QList<QUuid> ids;
        ids.reserve(captions.size());
        for (const TimelineClip& c : captions) ids.append(c->id);
        // The list is read afresh and added to, which keeps edits made while the job ran; the
        // captions themselves follow the clips as they were at the request.
        QList<TimelineClip> clips = model.clips();
        clips += captions;
        model.setClips(std::move(clips), std::move(ids));
        services_.session->saveNow();
        const auto clipCount = static_cast<qsizetype>(work.size());
        text = QStringLiteral("Added %1 captions across %2 clip%3.")
                   .arg(captions.size())
                   .arg(clipCount)
                   .arg(clipCount == 1 ? QString() : QStringLiteral("s"));
    } else if (results.anyFailed) {
        text = u16(u"Couldn\u2019t transcribe the audio.");
    } else {
        text = QStringLiteral("No speech found in the clip(s).");
    }
    setStatus(text, job);
    clearSubStatusSoon();
    if (announce) announce(text);
}

}  // namespace kestrova::assistant
