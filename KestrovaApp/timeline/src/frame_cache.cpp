/*
 * Keeps decoded filmstrip frames in memory under a byte budget and fills them in the background.
 * ensureAll() queues a request once and starts a pool task; the task grabs a coarse pass and then
 * a fine one, and posts the frames to the main thread, where store() files them. The image map,
 * the recency list and the byte count are touched there without a lock; the queue is shared with
 * the workers and has its own mutex. Listeners learn of new frames through versionChanged, sent in
 * batches and at the end of a pass.
 */
#include "timeline/frame_cache.hpp"

#include "editor_media/media_pool.hpp"
#include "mediakit/frame_grabber.hpp"
#include "timeline/filmstrip_tiles.hpp"

#include <QImageReader>
#include <QPointer>

#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrova::timeline {

namespace {

// All a worker needs, by value, so it does not reach into the cache. The key goes back with each
// frame, so that evicting the frame can reopen the request.
struct Request {
    QString path;
    int h = 0;
    QString key;
    std::vector<double> coarse;
    std::vector<double> fine;
};

// Frames may be as wide as their aspect needs; the height is twice the row's.
constexpr int unlimitedWidth = 1 << 14;
// A grabbed frame may lie up to a second off the time asked for. It is still filed under the
// requested time, which is where the strip looks.
constexpr double toleranceSeconds = 1;
constexpr int decoderThreads = 2;

}  // namespace

// Requests waiting for a worker: the newest is taken first, so the clips now on
// screen fill before those scrolled past.
struct FrameCache::Queue {
    std::mutex lock;
    std::vector<Request> waiting;

    // Returns false on an empty queue and then leaves `out` as it was.
    bool takeNewest(Request& out) {
        std::lock_guard guard(lock);
        if (waiting.empty()) return false;
        out = std::move(waiting.back());
        waiting.pop_back();
        return true;
    }
};

namespace {

// A still picture (an image clip's file) upright at `height` pixels, or nothing for
// anything that is not one.
std::optional<QImage> stillPicture(const QString& path, int height) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Animated formats are left to the frame grabber, since a single picture would not do for
    // them.
    if (!reader.canRead() || reader.supportsAnimation()) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.height() <= 0) return std::nullopt;
    // Scales down but not up: a picture 50 high stays at 50 when 80 is asked for.
    return image.scaledToHeight(std::min(height, image.height()), Qt::SmoothTransformation);
}

// Runs on a pool thread and does not touch the cache there. The pointer is tested inside the
// posted calls, because the cache may be gone by the time they run.
void runRequest(const Request& request, const QPointer<FrameCache>& cache) {
    // A still shows the same picture at every time of its clip.
    if (auto still = stillPicture(request.path, 2 * request.h)) {
        for (const auto* times : {&request.coarse, &request.fine}) {
            for (double t : *times) {
                // The copies share their pixels, so filing one still under many times costs little
                // memory, though the budget counts the full size for each.
                editor_model::postToMain([cache, key = frameKey(request.path, t, request.h), image = *still,
                                          r = request.key] {
                    if (cache) cache->store(key, image, r);
                });
            }
            editor_model::postToMain([cache] {
                if (cache) cache->passEnded();
            });
        }
        return;
    }
    auto grabber = mediakit::FrameGrabber::open(request.path.toStdString(), decoderThreads);
    if (!grabber.has_value()) return;  // no video, or unreadable: no frames and no message
    const QSize bounds(unlimitedWidth, 2 * request.h);
    const mediakit::Tolerance tolerance{toleranceSeconds, toleranceSeconds};
    // The sparse pass goes first so that a long clip soon has something along its whole length,
    // before the dense pass fills the gaps.
    for (const auto* times : {&request.coarse, &request.fine}) {
        grabber->grab_batch(*times, bounds, tolerance, [&](mediakit::GrabbedFrame frame) {
            if (!frame.image.has_value()) return;
            QString key = frameKey(request.path, frame.requested, request.h);
            editor_model::postToMain([cache, key = std::move(key), image = std::move(*frame.image), r = request.key] {
                if (cache) cache->store(key, image, r);
            });
        });
        editor_model::postToMain([cache] {
            if (cache) cache->passEnded();
        });
    }
}

}  // namespace

FrameCache& FrameCache::shared() {
    // Created on first use and not destroyed at exit, so it outlives the items and late posted
    // calls.
    static auto* cache = new FrameCache();
    return *cache;
}

FrameCache::FrameCache(QObject* parent) : QObject(parent), queue_(std::make_shared<Queue>()) {}

FrameCache::~FrameCache() = default;

QString FrameCache::key(const QString& path, double t, int h) { return frameKey(path, t, h); }

void FrameCache::setByteBudget(qint64 bytes) {
    budget_ = std::max<qint64>(bytes, 0);
    evictToBudget();
}

// A hit moves the frame to the front of the recency list. splice() keeps list iterators valid, so
// `place` needs no update. The pointer holds until the map next changes.
const QImage* FrameCache::image(const QString& frameKey) {
    auto it = images_.find(frameKey);
    if (it == images_.end()) return nullptr;
    recent_.splice(recent_.begin(), recent_, it->place);
    return &it->image;
}

// Cheap to repeat: a request already made returns at once, until eviction forgets it. Spans of
// 0.01 seconds or less are ignored.
void FrameCache::ensureAll(const QString& path, double start, double span, int h) {
    if (!(span > 0.01) || !std::isfinite(span) || !std::isfinite(start) || path.isEmpty() || h <= 0) return;
    const QString request = requestKey(path, h, start, span);
    if (generated_.contains(request)) return;
    generated_.insert(request);
    Request r{path, h, request, coarseTimes(start, span), fineTimes(start, span)};
    {
        std::lock_guard guard(queue_->lock);
        queue_->waiting.push_back(std::move(r));
    }
    QPointer<FrameCache> self(this);
    // One task is started per queued request, but a task takes the newest one waiting and not
    // necessarily its own. The numbers match, so older requests still get their turn.
    editor_model::startOnMediaPool([queue = queue_, self] {
        Request next;
        if (queue->takeNewest(next)) runRequest(next, self);
    });
}

// The first frame stored under a key wins; a repeat from the fine pass or a renewed request
// changes neither order nor byte count. Repeats do count towards the next version bump.
void FrameCache::store(const QString& frameKey, const QImage& image, const QString& request) {
    if (!images_.contains(frameKey) && !image.isNull()) {
        recent_.push_front(frameKey);
        const qint64 size = image.sizeInBytes();
        images_.insert(frameKey, Entry{image, size, recent_.begin(), request});
        bytes_ += size;
        // The new frame is at the front, so it goes last, but it does go if it is larger than the
        // whole budget.
        evictToBudget();
    }
    if (++coalesce_ >= framesPerBump) {
        coalesce_ = 0;
        bump();
    }
}

void FrameCache::passEnded() { bump(); }

void FrameCache::bump() {
    ++version_;
    emit versionChanged();
}

void FrameCache::evictToBudget() {
    while (bytes_ > budget_ && !recent_.empty()) {
        // Copied, since pop_back() destroys the string in the list that is still needed for the
        // lookup.
        const QString victim = recent_.back();
        recent_.pop_back();
        auto it = images_.find(victim);
        if (it == images_.end()) continue;
        bytes_ -= it->bytes;
        // The span will be asked for again when a filmstrip shows it.
        generated_.remove(it->request);
        images_.erase(it);
    }
}

}  // namespace kestrova::timeline
