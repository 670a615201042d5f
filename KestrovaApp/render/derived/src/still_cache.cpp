/*
 * Decodes still pictures into frames the renderer can draw and keeps them in a cache bounded by
 * bytes, keyed by path, file version and fit size. prefetch() and picture() record the current key
 * in current_, make an entry and hand over to decode(), the first on the media pool and the second
 * on the calling thread. tryPicture() looks up that key and starts a prefetch when nothing is
 * held. mutex_ guards the maps, the list and the counters, and is released while a file is read
 * and scaled.
 */
#include "render/derived/still_cache.hpp"

#include "editor_media/media_pool.hpp"
#include "mediakit/frame_grabber.hpp"
#include "mediakit/image_file.hpp"
#include "thumbcache/thumb_cache.hpp"
#include "ve_core/log.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>

#include <sys/stat.h>

namespace kestrova::render {
namespace {

spdlog::logger& stillLog() { return ve_core::log::logger("kestrova::render::derived"); }

std::string fitText(QSize fit) { return "|" + std::to_string(fit.width()) + "x" + std::to_string(fit.height()); }

}  // namespace

// The frame borrows the pixels of image_ and has no buffer of its own, so it is valid only as long
// as this object lives. A null image leaves the frame without size or data.
StillPicture::StillPicture(QImage image) : image_(std::move(image)), frame_(av_frame_alloc()) {
    if (frame_ == nullptr || image_.isNull()) return;
    frame_->width = image_.width();
    frame_->height = image_.height();
    // Qt's 32-bit pixels are B, G, R, A bytes in memory; an opaque picture says so, so
    // the renderer may take its fast path.
    frame_->format = image_.format() == QImage::Format_RGB32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGRA;
    // constBits() does not detach, so no pixels are copied; the cast only satisfies AVFrame, and
    // nobody may write through it.
    frame_->data[0] = const_cast<uint8_t*>(image_.constBits());
    frame_->linesize[0] = static_cast<int>(image_.bytesPerLine());
    frame_->sample_aspect_ratio = AVRational{1, 1};
}

StillPicture::~StillPicture() { av_frame_free(&frame_); }

StillCache::StillCache(std::int64_t budgetBytes, QObject* parent) : QObject(parent), budget_(budgetBytes) {}
// Queued pool tasks hold a bare this, so destruction has to wait until the last of them has
// counted itself out.
StillCache::~StillCache() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queued_ == 0; });
}

StillCache& StillCache::instance() {
    static StillCache* cache = new StillCache();  // outlives every decode still queued at exit
    return *cache;
}

// Size and modification time are part of the key, so an edited file gets a new entry and the old
// one ages out. A file that cannot be read still gets a steady key, such as
// "a.png|unreadable|640x360", under which its failure is remembered.
std::string StillCache::versionKey(const std::string& path, QSize fit) const {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return path + "|unreadable" + fitText(fit);
    const double mtime = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return timeline::ThumbCache::keyText(path, static_cast<std::int64_t>(info.st_size), mtime) + fitText(fit);
}

void StillCache::prefetch(const std::string& path, QSize fit) {
    const std::string key = versionKey(path, fit);
    {
        std::lock_guard lock(mutex_);
        // Set even when the entry exists, because tryPicture() finds its version through this map
        // alone.
        current_[path + fitText(fit)] = key;
        if (entries_.contains(key)) return;
        entries_.emplace(key, Entry{});
        // Counted under the same lock as the entry and before the task is posted, so the
        // destructor cannot see zero with a task on its way.
        ++queued_;
    }
    editor_model::startOnMediaPool([this, key, path, fit] {
        decode(key, path, fit);
        std::lock_guard lock(mutex_);
        --queued_;
        idle_.notify_all();
    });
}

// Never waits for a decode. A known entry is answered without looking at the file again, so a
// changed file is noticed by the next prefetch() or picture(). Queued, decoding and failed entries
// all give null.
std::shared_ptr<const StillPicture> StillCache::tryPicture(const std::string& path, QSize fit) {
    {
        std::lock_guard lock(mutex_);
        auto known = current_.find(path + fitText(fit));
        if (known != current_.end()) {
            auto it = entries_.find(known->second);
            if (it != entries_.end()) {
                if (it->second.state != State::Ready) return nullptr;
                touch(it->second, it->first);
                return it->second.picture;
            }
        }
    }
    // Never seen, or evicted since: decode it again in the background.
    prefetch(path, fit);
    return nullptr;
}

std::shared_ptr<const StillPicture> StillCache::picture(const std::string& path, QSize fit) {
    const std::string key = versionKey(path, fit);
    {
        std::lock_guard lock(mutex_);
        current_[path + fitText(fit)] = key;
        entries_.try_emplace(key, Entry{});
    }
    return decode(key, path, fit);
}

// The caller holds mutex_. Splicing moves the list node without invalidating e.lru, so the stored
// iterator stays good.
void StillCache::touch(Entry& e, const std::string& key) {
    if (e.inLru) lru_.splice(lru_.begin(), lru_, e.lru);
    else {
        lru_.push_front(key);
        e.lru = lru_.begin();
        e.inLru = true;
    }
}

// Stops at one picture, so a still larger than the whole budget is kept until another becomes
// ready. Callers holding a victim keep their pixels through the shared pointer.
void StillCache::evict() {
    while (held_ > budget_ && lru_.size() > 1) {
        const std::string victim = lru_.back();
        lru_.pop_back();
        auto it = entries_.find(victim);
        if (it == entries_.end()) continue;
        if (it->second.picture) held_ -= it->second.picture->bytes();
        entries_.erase(it);
    }
}

// The thread that sets Decoding does the work; others asking for the same key wait and share its
// result.
std::shared_ptr<const StillPicture> StillCache::decode(const std::string& key, const std::string& path, QSize fit) {
    {
        std::unique_lock lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        if (it->second.state == State::Decoding) {
            decoded_.wait(lock, [&] {
                auto e = entries_.find(key);
                return e == entries_.end() || e->second.state != State::Decoding;
            });
            // The lock was released during the wait, so the entry may have gone and has to be
            // looked up afresh.
            it = entries_.find(key);
            if (it == entries_.end()) return nullptr;
        }
        if (it->second.state == State::Ready) {
            touch(it->second, key);
            return it->second.picture;
        }
        if (it->second.state == State::Failed) return nullptr;
        it->second.state = State::Decoding;
        ++decodes_;
    }
    std::shared_ptr<const StillPicture> picture;
    if (fit.width() > 0 && fit.height() > 0) {
        // Decoded to fit a square of the longer side, so an orientation tag cannot
        // make the reader pick the smaller fit; the exact fit follows.
        const int side = std::max(fit.width(), fit.height());
        auto read = mediakit::ImageFile::read(path, QSize(side, side));
        if (read.has_value()) {
            QImage image = std::move(*read);
            // The orientation tag may have turned it after it was fitted.
            const QSize fitted = mediakit::fit_within(image.size(), fit);
            // With a 640x360 fit, a 3000x4000 portrait is read into the 640 square as 480x640 and
            // scaled here to 270x360.
            if (fitted != image.size()) image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            if (!image.isNull()) picture = std::make_shared<const StillPicture>(std::move(image));
        } else {
            std::lock_guard lock(mutex_);
            if (logged_.insert(key).second) {
                stillLog().debug("still picture {} not shown: {}", path, read.error().text());
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            it->second.state = picture ? State::Ready : State::Failed;
            it->second.picture = picture;
            if (picture) {
                held_ += picture->bytes();
                // Touched before evicting, so the new picture is at the front and older ones go
                // first.
                touch(it->second, key);
                evict();
            }
        }
    }
    // Failures are announced too, or the waiting threads would sleep on.
    decoded_.notify_all();
    // Emitted without the lock, on the thread that decoded, so a directly connected slot can call
    // back into the cache.
    if (picture) emit stillReady(QString::fromStdString(path));
    return picture;
}

std::uint64_t StillCache::decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
}

std::int64_t StillCache::bytesHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void StillCache::clear() {
    std::lock_guard lock(mutex_);
    // Entries being decoded stay, so their decoders find them.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.state == State::Decoding || it->second.state == State::Queued) ++it;
        else it = entries_.erase(it);
    }
    lru_.clear();
    // Clearing the list killed the stored iterators; a flag left set would make touch() splice a
    // dead node.
    for (auto& [key, e] : entries_) e.inLru = false;
    current_.clear();
    logged_.clear();
    held_ = 0;
}

}  // namespace kestrova::render
