#pragma once
// Frames handed over on the main thread, encoded on one worker thread, so a slow
// encode never stalls the interface. At most four frames wait; a caller asks
// readyForMoreData() before each append. The file appears only when finish()
// succeeds; a queue destroyed before that stops its worker and leaves no file.
#include "mediakit/video_file_writer.hpp"

#include <QImage>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrova::demos {

class VideoFileWriterQueue : public QObject {
    Q_OBJECT
public:
    using FinishCallback = std::function<void(mediakit::MediaResult<void>)>;
    static constexpr int maxWaitingFrames = 4;

    // Opens the writer at once, so bad settings (an odd side) fail here.
    static mediakit::MediaResult<std::unique_ptr<VideoFileWriterQueue>> create(
        const mediakit::VideoWriterSettings& settings, QObject* parent = nullptr);
    ~VideoFileWriterQueue() override;

    bool readyForMoreData() const;
    // Queues frame `index`, shown from index ÷ frame rate. Indices run 0, 1, 2, ...;
    // a frame out of turn, one appended while not ready or after finish(), and any
    // frame after the writer failed are refused.
    mediakit::MediaResult<void> append(const QImage& image, std::int64_t index);
    // Encodes what waits, completes the file and answers on the main thread.
    void finish(FinishCallback done);

    std::int64_t framesQueued() const { return nextIndex_; }

private:
    VideoFileWriterQueue(mediakit::VideoFileWriter writer, std::shared_ptr<std::atomic<bool>> cancel,
                         QObject* parent);
    void work();

    std::shared_ptr<std::atomic<bool>> cancel_;
    std::optional<mediakit::VideoFileWriter> writer_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QImage> frames_;  // waiting for the worker
    bool encoding_ = false;      // the worker holds a frame taken from frames_
    bool finishing_ = false;
    std::optional<mediakit::MediaError> failure_;
    FinishCallback done_;
    std::int64_t nextIndex_ = 0;
    std::thread worker_;
};

}  // namespace kestrova::demos
