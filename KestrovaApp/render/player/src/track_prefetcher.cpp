#include "render/player/track_prefetcher.hpp"

#include "mediakit/av_handles.hpp"
#include "render/derived/still_source.hpp"
#include "render/player/layer_reader.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <pthread.h>

namespace kestrova::render {

namespace {

using mediakit::FrameDeleter;
using mediakit::FramePtr;

struct Entry {
    std::int64_t index = 0;
    FramePtr frame;  // null: nothing to show on this track at that frame
    std::shared_ptr<const StillPicture> still;  // a still's picture, shown in place of a frame

    const AVFrame* picture() const { return still ? still->frame() : frame.get(); }
};

// What the thread made of one frame: a decoded picture, a still or nothing.
struct Decoded {
    FramePtr frame;
    std::shared_ptr<const StillPicture> still;
};

}  // namespace

struct TrackPrefetcher::Impl {
    std::shared_ptr<const Composition> composition;
    const Track* track = nullptr;
    int fps = 30;
    FailureReport report;

    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;
    std::uint64_t generation = 0;  // moves on every restart
    std::int64_t next = 0;         // the next frame to decode
    bool started = false;
    std::deque<Entry> queue;

    // The decoding thread's own.
    std::map<std::string, LayerReader> readers;
    std::set<std::string> failed;
    std::thread worker;

    MediaTime timeOf(std::int64_t index) const {
        const std::int64_t ticks = index * (MediaTime::defaultTimescale / fps);
        return MediaTime{ticks, MediaTime::defaultTimescale};
    }

    // Decodes the picture of `index`; runs without the lock. A still is the same
    // picture export draws, decoded once for the process and shared.
    Decoded decode(std::int64_t index) {
        if (track == nullptr) return {};
        const MediaTime at = timeOf(index);
        const Segment* segment = track->segmentAt(at);
        if (segment != nullptr && !segment->isEmpty() && segment->source->kind == SourceKind::still) {
            openNext(index, {});
            const std::string& path = segment->source->path;
            if (failed.contains(path)) return {};
            auto still = StillSource(*segment->source).picture();
            if (!still) {
                failed.insert(path);
                if (report) report(path, "the picture cannot be read");
            }
            return Decoded{nullptr, std::move(still)};
        }
        if (segment == nullptr || segment->isEmpty() || segment->source->kind != SourceKind::file) {
            openNext(index, {});
            return {};
        }
        const std::string& path = segment->source->path;
        if (failed.contains(path)) return {};
        auto got = readers[path].frameAt(path, segment->sourceTimeAt(at).seconds());
        if (!got.has_value()) {
            failed.insert(path);
            readers.erase(path);
            if (report) report(path, std::string(got.error().text()));
            return {};
        }
        openNext(index, path);
        return Decoded{FramePtr(av_frame_clone(*got)), nullptr};
    }

    // A second before the next clip of the track starts, its file is opened at its
    // first picture; readers of files no longer near are closed.
    void openNext(std::int64_t index, const std::string& current) {
        const MediaTime ahead = timeOf(index + static_cast<std::int64_t>(openAhead * fps));
        const Segment* coming = track->segmentAt(ahead);
        std::string keep;
        if (coming != nullptr && !coming->isEmpty() && coming->source->kind == SourceKind::file &&
            coming->source->path != current && !failed.contains(coming->source->path)) {
            keep = coming->source->path;
            LayerReader& reader = readers[keep];
            if (reader.openPath() != keep) {
                const double first = coming->sourceTimeAt(coming->target.start).seconds();
                if (!reader.frameAt(keep, first).has_value()) readers.erase(keep);
            }
        }
        for (auto it = readers.begin(); it != readers.end();) {
            it = it->first == current || it->first == keep ? std::next(it) : readers.erase(it);
        }
    }

    void run() {
        pthread_setname_np(pthread_self(), "kestrova.decode");
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return ending || (started && static_cast<int>(queue.size()) < queueFrames); });
            if (ending) return;
            const std::uint64_t gen = generation;
            const std::int64_t index = next;
            lock.unlock();
            Decoded got = decode(index);
            lock.lock();
            if (gen != generation) continue;  // restarted meanwhile: the picture is stale
            queue.push_back(Entry{index, std::move(got.frame), std::move(got.still)});
            ++next;
            changed.notify_all();
        }
    }
};

TrackPrefetcher::TrackPrefetcher(std::shared_ptr<const Composition> composition, TrackId track, int framesPerSecond,
                                 FailureReport report)
    : impl_(std::make_shared<Impl>()) {
    impl_->composition = std::move(composition);
    impl_->track = impl_->composition ? impl_->composition->track(track) : nullptr;
    impl_->fps = framesPerSecond > 0 ? framesPerSecond : 30;
    impl_->report = std::move(report);
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

TrackPrefetcher::~TrackPrefetcher() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ending = true;
    }
    impl_->changed.notify_all();
    impl_->worker.join();
}

namespace {

// Under the lock: the queue keeps the newest picture at or before `index` first, and
// decoding restarts at `index` when the queue cannot reach it.
template <class Impl>
void dropBefore(Impl& d, std::int64_t index) {
    bool dropped = false;
    while (d.queue.size() > 1 && d.queue[1].index <= index) {
        d.queue.pop_front();
        dropped = true;
    }
    // Room in the queue: the decoding thread goes on.
    if (dropped) d.changed.notify_all();
}

template <class Impl>
void aim(Impl& d, std::int64_t index) {
    dropBefore(d, index);
    const bool inReach = d.started && (!d.queue.empty() ? d.queue.front().index <= index : d.next <= index) &&
                         index <= d.next + TrackPrefetcher::queueFrames;
    if (inReach) return;
    ++d.generation;
    d.queue.clear();
    d.next = index;
    d.started = true;
    d.changed.notify_all();
}

}  // namespace

void TrackPrefetcher::prepare(std::int64_t index) {
    std::lock_guard lock(impl_->mutex);
    aim(*impl_, index);
}

const AVFrame* TrackPrefetcher::frameAt(std::int64_t index, const std::function<bool()>& giveUp) {
    Impl& d = *impl_;
    std::unique_lock lock(d.mutex);
    // The queue's first entry is the picture handed out last; it stays until a later
    // frame is asked for, so asking again for the same frame gives it again.
    aim(d, index);
    for (;;) {
        dropBefore(d, index);
        if (!d.queue.empty() && d.queue.front().index == index) return d.queue.front().picture();
        if (!d.queue.empty() && d.queue.front().index > index) return nullptr;
        if (!d.queue.empty() && d.queue.front().index < index) {
            d.queue.pop_front();
            d.changed.notify_all();
        }
        if (giveUp && giveUp()) return nullptr;
        d.changed.wait_for(lock, std::chrono::milliseconds(2));
    }
}

}  // namespace kestrova::render
