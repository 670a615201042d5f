#pragma once
// Captions from the speech of the timeline's video clips. Each media file's sound
// is extracted once and transcribed once, however many clips use it; every clip
// then takes the words of its own source range, and the captions land on one lane
// above the video in a single undo step. The outcome is announced once per job.
//
// Lives on the main thread; extraction and the engine's transcription run on one
// worker thread of the job, one file at a time.
#include "editor_model/session/editor_session.hpp"
#include "editor_model/session/save_queue.hpp"
#include "editor_model/session/scheduler.hpp"
#include "kestrova/ve_ffi/call_error.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "ve_core/expected.hpp"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::assistant {

using TranscriptWords = std::vector<ve_ffi::FfiTranscriptWord>;
using TranscribeResult = ve_core::expected<TranscriptWords, ve_ffi::CallError>;

struct SubtitleServices {
    editor_model::EditorSession* session = nullptr;  // required
    // Whether a user is signed in, read when a job is asked for. Empty: no one is.
    std::function<bool()> signedIn;
    // Opens the settings window (for signing in).
    std::function<void()> openSettings;
    // Empty: timers of the main thread.
    std::shared_ptr<editor_model::Scheduler> scheduler;
    // The engine's transcription of one audio file; called on the worker. Empty:
    // the engine's own.
    std::function<TranscribeResult(const std::string& audioPath, const std::string& mimeType)> transcribe;
    // Where the sound extracts are made. Empty: the system's temporary folder.
    QString tempFolder;
};

class SubtitleJob : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool generatingSubs READ generatingSubs NOTIFY generatingSubsChanged)
    // Empty while there is no status to show.
    Q_PROPERTY(QString subtitleStatus READ subtitleStatus NOTIFY subtitleStatusChanged)

public:
    static constexpr std::chrono::milliseconds statusLifetime{4000};

    explicit SubtitleJob(SubtitleServices services, QObject* parent = nullptr);
    // Asks a running extraction to stop and waits for the worker.
    ~SubtitleJob() override;

    bool generatingSubs() const { return generatingSubs_; }
    const QString& subtitleStatus() const { return subtitleStatus_; }

    // Starts a job and returns at once. `announce` gets the outcome text once, on
    // the main thread; a request while a job runs is ignored and announces nothing.
    void generateSubtitles(std::function<void(const QString&)> announce);

    // Clears the status 4 s from now, unless a later job has set it meanwhile.
    void clearSubStatusSoon();

signals:
    void generatingSubsChanged();
    void subtitleStatusChanged();

private:
    struct WorkEntry;
    struct Results;

    void setGenerating(bool on);
    void setStatus(const QString& text, std::uint64_t owner);
    void apply(std::uint64_t job, const std::vector<WorkEntry>& work, int track, const Results& results,
               const std::function<void(const QString&)>& announce);
    Results transcribeFiles(const std::vector<std::string>& files) const;

    SubtitleServices services_;
    bool generatingSubs_ = false;
    QString subtitleStatus_;
    // The status belongs to the job that set it; only that job's clearing clears it.
    std::uint64_t jobNumber_ = 0;
    std::uint64_t statusOwner_ = 0;
    std::uint64_t nextWait_ = 0;
    std::map<std::uint64_t, std::unique_ptr<editor_model::ScheduledWait>> clears_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    // Last, so it is drained first when the job goes away.
    std::unique_ptr<editor_model::SaveQueue> worker_;
};

}  // namespace kestrova::assistant
