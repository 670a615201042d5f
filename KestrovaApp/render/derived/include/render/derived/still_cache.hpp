#pragma once
// Decoded still pictures, shared by every build, preview and export of the process.
// A picture is decoded once per file version (path, size, modification time) and fit
// size, off the UI thread, and kept immutable; the least recently used ones go when
// the pixels held pass the budget.
#include "render/frames/source_frame.hpp"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct AVFrame;

namespace kestrova::render {

// One decoded picture: upright, fitted, 32-bit. Its frame is what the frame renderer
// draws for a still source.
class StillPicture {
public:
    explicit StillPicture(QImage image);
    ~StillPicture();
    StillPicture(const StillPicture&) = delete;
    StillPicture& operator=(const StillPicture&) = delete;

    const QImage& image() const { return image_; }
    const AVFrame* frame() const { return frame_; }
    SourceFrame sourceFrame() const { return SourceFrame{frame_, {}}; }
    std::int64_t bytes() const { return image_.sizeInBytes(); }

private:
    QImage image_;
    AVFrame* frame_ = nullptr;
};

class StillCache : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t defaultBudgetBytes = 256LL * 1024 * 1024;

    explicit StillCache(std::int64_t budgetBytes = defaultBudgetBytes, QObject* parent = nullptr);
    // Waits for the decodes it queued.
    ~StillCache() override;

    // The process's cache.
    static StillCache& instance();

    // Queues the decode of the file's current version on the media pool, unless it is
    // held, under way or known to fail.
    void prefetch(const std::string& path, QSize fit);
    // The picture when it is ready; never blocks (a missing one is queued).
    std::shared_ptr<const StillPicture> tryPicture(const std::string& path, QSize fit);
    // The picture, decoding it on this thread or waiting for the decode under way.
    // None when the file cannot be read or decoded. Never from the UI thread.
    std::shared_ptr<const StillPicture> picture(const std::string& path, QSize fit);

    // Decodes begun so far, and pixels held, for tests and benchmarks.
    std::uint64_t decodes() const;
    std::int64_t bytesHeld() const;
    void clear();

signals:
    // A picture became ready (emitted from the decoding thread): a player showing
    // `path` may redraw its current frame.
    void stillReady(const QString& path);

private:
    enum class State { Queued, Decoding, Ready, Failed };
    struct Entry {
        State state = State::Queued;
        std::shared_ptr<const StillPicture> picture;
        std::list<std::string>::iterator lru;
        bool inLru = false;
    };

    // "path|WxH" → the full key of the version last seen by prefetch().
    std::string currentKey(const std::string& path, QSize fit);
    std::string versionKey(const std::string& path, QSize fit) const;
    // Decodes the entry `key` if this call claims it; waits otherwise (when asked).
    std::shared_ptr<const StillPicture> decode(const std::string& key, const std::string& path, QSize fit);
    void touch(Entry& e, const std::string& key);
    void evict();

    std::int64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable decoded_;
    std::condition_variable idle_;
    int queued_ = 0;  // decodes queued on the media pool and not yet over
    std::unordered_map<std::string, std::string> current_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> lru_;  // most recently used first; ready entries only
    std::unordered_set<std::string> logged_;
    std::int64_t held_ = 0;
    std::uint64_t decodes_ = 0;
};

}  // namespace kestrova::render
