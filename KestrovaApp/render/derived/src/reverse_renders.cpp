/*
 * Renders reversed copies and shares them by key between the preview and exports. A preview
 * request registers a job under the state's lock, runs it on the render pool, records the copy or
 * the failure, then posts to the main thread for the signals and the rebuild. An export takes the
 * cached copy, waits for a job already registered, or registers one and renders on its own thread.
 * Workers hold the shared state, so it can outlive the object; the destructor marks it closed,
 * after which new renders are refused and results are no longer cached.
 */
#include "render/derived/reverse_renders.hpp"

#include "editor_media/media_pool.hpp"
#include "editor_media/media_probes.hpp"
#include "thumbcache/thumb_cache.hpp"
#include "ve_core/log.hpp"

#include <QPointer>
#include <QRunnable>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace kestrova::render {
namespace {

spdlog::logger& reverseLog() { return ve_core::log::logger("kestrova::render::derived"); }

// The file as it stands: a failure is remembered only until the file changes.
std::string fileVersion(const std::string& path) {
    struct stat info {};
    // A missing file has a version of its own, so a failure recorded for it stands until the file
    // can be read, when the text changes and a new render is allowed.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return path + "|unreadable";
    const double mtime = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return timeline::ThumbCache::keyText(path, static_cast<std::int64_t>(info.st_size), mtime);
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// One render, shared by the thread that runs it and those that join it. The key, path and range
// are filled in before the job enters the map and stay fixed. The job's own mutex guards the
// outcome handed to joiners (done, file, error), while previewWanted is guarded by the state's
// mutex.
struct Job {
    std::string key;
    std::string path;
    double sourceIn = 0;
    double consumed = 0;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<RenderedFile> file;
    std::string error;
    bool preview = false;        // started by startReverseRender
    bool previewWanted = false;  // a preview asked while an export rendered it
};

}  // namespace

QThreadPool& renderPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();  // outlives renders still running at exit
        p->setMaxThreadCount(2);
        // A thread idle for 30 seconds ends; the pool starts a new one for the next render.
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

// The mutex guards the maps, the folder and the closed flag; the options are set in the
// constructor and read without it. This lock and a job's lock are never held together, which rules
// out a deadlock between them. Rendering, hooks and waits happen outside it, so lookups stay
// quick.
struct ReverseRenders::State {
    ReverseRendersOptions options;
    mutable std::mutex mutex;
    std::map<std::string, RenderedFile> cache;
    std::map<std::string, std::shared_ptr<Job>> jobs;
    std::map<std::string, std::string> failed;  // key → the source's version when it failed
    std::shared_ptr<RenderFolder> folder;
    bool closed = false;
    QPointer<ReverseRenders> owner;  // read on the main thread only

    // Renders the job's copy on this thread and wakes whoever joined it.
    void run(const std::shared_ptr<Job>& job) {
        std::shared_ptr<RenderFolder> into;
        {
            std::lock_guard lock(mutex);
            // The folder is made by the first render that needs it, and not after closing, when
            // nothing would use it. If making it fails, the next render tries again.
            if (!folder && !closed) {
                auto made = RenderFolder::create(options.folderRoot);
                if (made.has_value()) folder = *made;
            }
            // This copy keeps the folder on disk during the render even if the destructor drops
            // the state's handle meanwhile.
            into = folder;
        }
        std::optional<RenderedFile> file;
        std::string error;
        if (!into) {
            // A preview job can wait in the pool's queue, so the flag may be set before the render
            // has begun; no file is started then.
            error = "no folder to render into";
        } else if (job->cancel->load()) {
            error = "cancelled";
        } else {
            const std::string target = into->newReversedFile();
            ReverseRenderOptions o;
            o.budgetBytes = options.budgetBytes;
            o.cancel = job->cancel.get();
            auto rendered = options.renderFile
                                ? options.renderFile(job->path, job->sourceIn, job->consumed, target, o)
                                : renderReversedFile(job->path, job->sourceIn, job->consumed, target, o);
            // Three outcomes: an error, a range without frames, which counts as a failure, and a
            // path, which is paired with the folder handle that keeps it on disk.
            if (!rendered.has_value()) error = std::string(rendered.error().text());
            else if (!rendered->has_value()) error = "the clip's range holds no frames";
            else file = RenderedFile{into, **rendered};
        }
        std::lock_guard lock(job->mutex);
        job->file = std::move(file);
        job->error = std::move(error);
        job->done = true;
        // Several exports may wait on the same job, so all of them are woken.
        job->cv.notify_all();
    }

    // What a joined render ended with, copied under the job's lock: the render's own
    // thread may let go of its file at any time after.
    struct Outcome {
        std::optional<RenderedFile> file;
        std::string error;
    };
    static Outcome wait(Job& job) {
        std::unique_lock lock(job.mutex);
        // The predicate covers a render that ended before this call, whose wake-up has already
        // passed, as well as spurious wake-ups.
        job.cv.wait(lock, [&] { return job.done; });
        return {job.file, job.error};
    }
};

ReverseRenders::ReverseRenders(std::function<void()> rebuildPreview, ReverseRendersOptions options, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()), rebuild_(std::move(rebuildPreview)) {
    state_->options = std::move(options);
    state_->owner = this;
}

ReverseRenders::~ReverseRenders() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    // The jobs stay in the map; the thread running each one removes it when it ends and sees the
    // closed flag under this same lock.
    for (auto& [key, job] : state_->jobs) job->cancel->store(true);
    // The folder goes when the last render or export lets go of it.
    state_->cache.clear();
    state_->folder.reset();
}

QString ReverseRenders::keyFor(const QString& mediaId, double sourceIn, double duration, double speed) const {
    // Builds the key as the clip overload does, with duration times speed, so the result matches
    // the entries of reverseRendering and reverseFailed.
    return QString::fromStdString(reverseKey(QUuid::fromString(mediaId), sourceIn, duration * speed));
}

QStringList ReverseRenders::reverseFailed() const {
    std::lock_guard lock(state_->mutex);
    QStringList keys;
    for (const auto& [key, version] : state_->failed) keys.push_back(QString::fromStdString(key));
    return keys;
}

std::optional<RenderedFile> ReverseRenders::cachedIn(State& state, const std::string& key) {
    std::lock_guard lock(state.mutex);
    auto it = state.cache.find(key);
    if (it == state.cache.end()) return std::nullopt;
    return it->second;
}

std::optional<RenderedFile> ReverseRenders::cached(const std::string& key) const { return cachedIn(*state_, key); }

void ReverseRenders::startIn(State& state, const editor_model::TimelineClipFields& clip,
                             const editor_model::MediaItem& item) {
    if (state.owner) state.owner->startReverseRender(clip, item);
}

bool ReverseRenders::isRendering(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    return state_->jobs.contains(key);
}

bool ReverseRenders::failedIn(State& state, const std::string& key, const std::string& sourcePath) {
    // The file is examined before the lock is taken, so a slow disk does not hold up other users
    // of the state.
    const std::string version = fileVersion(sourcePath);
    std::lock_guard lock(state.mutex);
    auto it = state.failed.find(key);
    return it != state.failed.end() && it->second == version;
}

bool ReverseRenders::hasFailed(const std::string& key, const std::string& sourcePath) const {
    return failedIn(*state_, key, sourcePath);
}

std::shared_ptr<const RenderFolder> ReverseRenders::folderHandle() const {
    std::lock_guard lock(state_->mutex);
    return state_->folder;
}

void ReverseRenders::startReverseRender(const editor_model::TimelineClipFields& clip,
                                        const editor_model::MediaItem& item) {
    const std::string key = reverseKey(clip);
    const std::string path = editor_model::localPath(item.url);
    // The version is read before the render starts. If the file changes during a render that
    // fails, the recorded version is already out of date and the next request tries again.
    const std::string version = fileVersion(path);
    auto job = std::make_shared<Job>();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        if (auto running = state_->jobs.find(key); running != state_->jobs.end()) {
            // This matters when the running job belongs to an export, which rebuilds the preview
            // at its end only if asked. A preview job rebuilds after success anyway.
            running->second->previewWanted = true;
            return;
        }
        if (state_->cache.contains(key)) return;
        if (auto f = state_->failed.find(key); f != state_->failed.end() && f->second == version) return;
        job->key = key;
        job->path = path;
        job->sourceIn = clip.sourceIn;
        job->consumed = clip.duration * clip.speed;
        job->preview = true;
        state_->jobs.emplace(key, job);
    }
    // The list is touched on the main thread only and needs no lock. It is filled before the pool
    // starts the job, so finishPreview always finds the key to remove.
    rendering_.push_back(QString::fromStdString(key));
    emit reverseRenderingChanged();
    if (state_->options.onRenderStarted) state_->options.onRenderStarted(key);
    // A render still queued does not keep the state alive; once started, the locked pointer does
    // so until the result is recorded.
    std::weak_ptr<State> weakState = state_;
    QPointer<ReverseRenders> self(this);
    renderPool().start([weakState, job, self, version] {
        auto state = weakState.lock();
        if (!state) return;
        state->run(job);
        // Reading without the job's lock is fine here, since this thread is the one that wrote the
        // file.
        bool ok = job->file.has_value();
        {
            std::lock_guard lock(state->mutex);
            // The job leaves the map and the copy enters the cache under one lock. Otherwise
            // another caller could find neither and render the same key twice.
            state->jobs.erase(job->key);
            if (state->closed) {
                ok = false;
            } else if (ok) {
                state->cache[job->key] = *job->file;
                state->failed.erase(job->key);
            } else {
                state->failed[job->key] = version;
            }
        }
        if (!ok && !job->cancel->load()) {
            reverseLog().warn("[preview] reverse render failed: {}", job->error);
        }
        // Dropped results release their folder handle here, off the main thread; a kept
        // one is in the cache, and an export joining this render may still be copying it.
        if (!ok) {
            std::lock_guard lock(job->mutex);
            job->file.reset();
        }
        // The guarded pointer is tested on the main thread, where the object is destroyed, so it
        // cannot vanish between the test and the call.
        editor_model::postToMain([self, key = job->key, ok] {
            if (self) self->finishPreview(key, ok);
        });
    });
}

void ReverseRenders::finishPreview(const std::string& key, bool ok) {
    rendering_.removeAll(QString::fromStdString(key));
    emit reverseRenderingChanged();
    if (ok) {
        emit reverseCacheChanged();
        // The copy was cached before this call was posted, so the rebuilt preview finds it instead
        // of asking for another render.
        if (rebuild_) rebuild_();
    } else {
        emit reverseFailedChanged();
    }
}

ve_core::expected<RenderedFile, std::string> ReverseRenders::renderForExport(
    const editor_model::TimelineClipFields& clip, const editor_model::MediaItem& item) {
    return renderForExportIn(state_, clip, item);
}

ve_core::expected<RenderedFile, std::string> ReverseRenders::renderForExportIn(
    const std::shared_ptr<State>& state_, const editor_model::TimelineClipFields& clip,
    const editor_model::MediaItem& item) {
    const std::string key = reverseKey(clip);
    const std::string path = editor_model::localPath(item.url);
    auto failure = [&](const std::string& reason) {
        return ve_core::unexpected("Couldn't render the reversed copy of \u201c" + fileName(path) + "\u201d: " + reason);
    };
    std::string reason = "cancelled";
    // Recorded preview failures are not consulted, so an export also tries a key the preview has
    // given up on. The cache and the running jobs are looked up afresh on each pass, and the last
    // error becomes the reason shown.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<Job> job;
        bool mine = false;
        {
            std::lock_guard lock(state_->mutex);
            if (auto it = state_->cache.find(key); it != state_->cache.end()) return it->second;
            if (state_->closed) return failure("the editor was closed");
            if (auto running = state_->jobs.find(key); running != state_->jobs.end()) {
                job = running->second;
            } else {
                job = std::make_shared<Job>();
                job->key = key;
                job->path = path;
                job->sourceIn = clip.sourceIn;
                job->consumed = clip.duration * clip.speed;
                state_->jobs.emplace(key, job);
                mine = true;
            }
        }
        if (mine) {
            if (state_->options.onRenderStarted) state_->options.onRenderStarted(key);
            state_->run(job);
            bool rebuild = false;
            {
                std::lock_guard lock(state_->mutex);
                state_->jobs.erase(key);
                if (job->file && !state_->closed) {
                    state_->cache[key] = *job->file;
                    state_->failed.erase(key);
                    // Read under the lock that startReverseRender sets it under. Once the job has
                    // left the map, a later preview request finds the cached copy instead.
                    rebuild = job->previewWanted;
                }
            }
            if (rebuild) {
                // A preview build asked meanwhile and played the clip forwards.
                std::weak_ptr<State> weak = state_;
                editor_model::postToMain([weak] {
                    auto state = weak.lock();
                    if (state && state->owner && state->owner->rebuild_) state->owner->rebuild_();
                });
            }
            // The copy is returned even if the session closed meanwhile and it was not cached; its
            // folder handle keeps the file on disk for the caller.
            if (job->file) return *job->file;
            reason = job->error;
        } else {
            State::Outcome joined = State::wait(*job);
            if (joined.file) return *joined.file;
            reason = joined.error;
        }
        // The destructor sets this flag while closing the state, so a second pass would only be
        // refused.
        if (job->cancel->load()) break;
    }
    return failure(reason);
}

}  // namespace kestrova::render
