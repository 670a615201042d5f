/*
 * Finds and decodes one poster per project path on the media pool and serves it to QML through an
 * image address. load adds a waiting entry and queues a job; the job marks it running, works
 * without the lock, stores the outcome and posts finish to the main thread, where the revision
 * signal lets QML ask source again. The jobs and the image provider work on the Shared state,
 * guarded by its mutex, and not on the QObject. The provider finds that state through a registry,
 * by the number in the address.
 */
#include "shell/browser/poster_pipeline.hpp"

#include "editor_media/media_pool.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "shell/browser/poster_image.hpp"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrl>

#include <atomic>
#include <map>
#include <mutex>

namespace kestrova::shell::browser {

struct PosterPipeline::Shared {
    enum class Stage { waiting, running, done };
    // Held by shared pointer, so a job can tell its own entry from a newer one for the same path.
    // After a release and a second load, the first job finds another pointer in the map and stops.
    struct Entry {
        Stage stage = Stage::waiting;
        std::optional<QImage> poster;
    };
    int id = 0;
    // Guards the map and also the stage and poster inside each entry.
    mutable std::mutex mutex;
    std::map<QString, std::shared_ptr<Entry>> entries;
};

namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
PreviewMediaLookup& lookupHook() {
    static PreviewMediaLookup hook;
    return hook;
}

PreviewMediaLookup currentLookup() {
    std::lock_guard lock(hookMutex());
    // Returns a copy made under the lock. load takes it when it queues the job, so a later change
    // of the hook does not reach jobs already queued.
    if (lookupHook()) return lookupHook();
    return [](const std::string& path) { return ve_ffi::project_preview_media(path); };
}

// Pipelines by id, for the image provider; each browser removes its own on leaving.
struct Registry {
    std::mutex mutex;
    // Numbers only go up and are not reused, so an old address cannot show another browser's
    // posters.
    int next = 1;
    // Weak, so the registry does not keep the posters of a closed browser in memory.
    std::map<int, std::weak_ptr<PosterPipeline::Shared>> live;
};
Registry& registry() {
    static Registry r;
    return r;
}

class PosterProvider : public QQuickImageProvider {
public:
    PosterProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    // id: "<pipeline>/<percent-encoded project path>"
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        QImage image = find(id);
        if (!image.isNull() && requested.isValid() && !requested.isEmpty()) {
            // Fills the requested box and may overshoot it: a 400x200 poster asked for at 100x100
            // becomes 200x100.
            image = image.scaled(requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        }
        if (size != nullptr) *size = image.size();
        return image;
    }

private:
    static QImage find(const QString& id) {
        qsizetype slash = id.indexOf(u'/');
        // "3/%2Fp%2Fa" means pipeline 3 and path "/p/a". With no slash, or nothing before it,
        // there is no number to read and the result is a null image.
        if (slash <= 0) return {};
        bool ok = false;
        int pipeline = id.left(slash).toInt(&ok);
        if (!ok) return {};
        QString path = QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8());
        std::shared_ptr<PosterPipeline::Shared> shared;
        {
            // Held only long enough to turn the weak pointer into a shared one, which keeps the
            // state alive while the poster is read. The two mutexes are not held together.
            std::lock_guard lock(registry().mutex);
            auto it = registry().live.find(pipeline);
            if (it != registry().live.end()) shared = it->second.lock();
        }
        if (!shared) return {};
        std::lock_guard lock(shared->mutex);
        auto it = shared->entries.find(path);
        if (it == shared->entries.end() || !it->second->poster) return {};
        return *it->second->poster;
    }
};

}  // namespace

PosterPipeline::PosterPipeline(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    std::lock_guard lock(registry().mutex);
    shared_->id = registry().next++;
    registry().live[shared_->id] = shared_;
}

PosterPipeline::~PosterPipeline() {
    std::lock_guard lock(registry().mutex);
    registry().live.erase(shared_->id);
}

void PosterPipeline::setLookupForTesting(PreviewMediaLookup lookup) {
    std::lock_guard lock(hookMutex());
    lookupHook() = std::move(lookup);
}

void PosterPipeline::load(const QString& projectPath) {
    std::shared_ptr<Shared::Entry> entry;
    {
        std::lock_guard lock(shared_->mutex);
        // An entry at any stage counts, including one that finished without a poster, so a failed
        // lookup is not repeated.
        if (shared_->entries.contains(projectPath)) return;
        entry = std::make_shared<Shared::Entry>();
        shared_->entries[projectPath] = entry;
    }
    // The job holds the state, never the browser: a browser that goes away meanwhile
    // only loses the notice.
    editor_model::startOnMediaPool([shared = shared_, entry, projectPath, lookup = currentLookup(),
                                    self = QPointer<PosterPipeline>(this)] {
        {
            std::lock_guard lock(shared->mutex);
            auto it = shared->entries.find(projectPath);
            if (it == shared->entries.end() || it->second != entry) return;  // released before it started
            entry->stage = Shared::Stage::running;
        }
        // No lock is held during the lookup and the decoding, so source and poster do not wait for
        // them.
        std::optional<QImage> poster;
        if (auto media = lookup(projectPath.toStdString())) poster = posterFor(*media);
        {
            std::lock_guard lock(shared->mutex);
            // The poster and the stage change under one lock, so finished cannot be true before
            // the outcome is in place.
            entry->poster = std::move(poster);
            entry->stage = Shared::Stage::done;
        }
        // The QPointer is tested on the main thread, once the posted call runs, and is null if the
        // browser has gone by then.
        editor_model::postToMain([self, projectPath] {
            if (self) self->finish(projectPath);
        });
    });
}

// Only a waiting entry is dropped, and a later load then starts afresh. A running or finished one
// stays, so its outcome is there when the card returns.
void PosterPipeline::release(const QString& projectPath) {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->entries.find(projectPath);
    if (it != shared_->entries.end() && it->second->stage == Shared::Stage::waiting) shared_->entries.erase(it);
}

QString PosterPipeline::source(const QString& projectPath) const {
    // poster locks the mutex itself, so this must not be called with it held: std::mutex is not
    // recursive.
    if (!poster(projectPath)) return {};
    // The path is filled in last, because a later arg call would take an escape in it such as %2F
    // for a place marker.
    return QStringLiteral("image://poster/%1/%2")
        .arg(shared_->id)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(projectPath)));
}

std::optional<QImage> PosterPipeline::poster(const QString& projectPath) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->entries.find(projectPath);
    if (it == shared_->entries.end()) return std::nullopt;
    return it->second->poster;
}

bool PosterPipeline::finished(const QString& projectPath) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->entries.find(projectPath);
    return it != shared_->entries.end() && it->second->stage == Shared::Stage::done;
}

void PosterPipeline::finish(const QString& projectPath) {
    // Raised before either signal, so a handler that reads revision sees the new value.
    ++revision_;
    emit posterReady(projectPath);
    emit revisionChanged();
}

void installPosterProvider(QQmlEngine& engine) {
    if (engine.imageProvider(QStringLiteral("poster")) == nullptr) {
        // The engine takes ownership of the provider.
        engine.addImageProvider(QStringLiteral("poster"), new PosterProvider);
    }
}

}  // namespace kestrova::shell::browser
