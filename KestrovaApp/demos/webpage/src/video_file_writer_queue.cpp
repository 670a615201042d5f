/*
 * Encodes video frames on a worker thread fed through a bounded queue. append() adds images in
 * strict index order, work() takes and encodes them one at a time, and finish() lets the worker
 * drain the queue, close the file and post the result back to this object's thread. mutex_ guards
 * the queue, the finishing flag, the first failure and the callback, while the writer is used by
 * the worker alone until the destructor has joined it.
 */
#include "demos/webpage/video_file_writer_queue.hpp"

#include <QMetaObject>
#include <QPointer>

namespace kestrova::demos {

using mediakit::MediaError;
using mediakit::MediaErrorKind;
using mediakit::MediaResult;

mediakit::MediaResult<std::unique_ptr<VideoFileWriterQueue>> VideoFileWriterQueue::create(
    const mediakit::VideoWriterSettings& settings, QObject* parent) {
    // One flag shared by queue and writer, so that setting it in the destructor also reaches a
    // write or finish already running on the worker.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto writer = mediakit::VideoFileWriter::create(settings, cancel);
    if (!writer.has_value()) return ve_core::unexpected(writer.error());
    return std::unique_ptr<VideoFileWriterQueue>(
        new VideoFileWriterQueue(std::move(writer).value(), std::move(cancel), parent));
}

VideoFileWriterQueue::VideoFileWriterQueue(mediakit::VideoFileWriter writer,
                                           std::shared_ptr<std::atomic<bool>> cancel, QObject* parent)
    : QObject(parent), cancel_(std::move(cancel)), writer_(std::move(writer)) {
    // Started in the body, when all members are constructed, because work() uses them at once.
    worker_ = std::thread([this] { work(); });
}

VideoFileWriterQueue::~VideoFileWriterQueue() {
    {
        std::lock_guard lock(mutex_);
        // Abandoned: the writer drops its hidden temporary, even mid-finish.
        cancel_->store(true);
        frames_.clear();
        finishing_ = true;
    }
    wake_.notify_all();
    // Joined with mutex_ released, since the worker needs it to wake and return, and before the
    // writer it may still be using is reset.
    if (worker_.joinable()) worker_.join();
    writer_.reset();
}

bool VideoFileWriterQueue::readyForMoreData() const {
    std::lock_guard lock(mutex_);
    return !finishing_ && !failure_ && static_cast<int>(frames_.size()) < maxWaitingFrames;
}

MediaResult<void> VideoFileWriterQueue::append(const QImage& image, std::int64_t index) {
    {
        std::lock_guard lock(mutex_);
        if (failure_) return ve_core::unexpected(*failure_);
        // Gaps and repeats are refused: once frame 4 is taken, only 5 is accepted. A refused frame
        // leaves nextIndex_ alone, so the caller can offer the same index again when there is
        // room.
        if (finishing_ || index != nextIndex_ || image.isNull() ||
            static_cast<int>(frames_.size()) >= maxWaitingFrames) {
            return ve_core::unexpected(MediaError{MediaErrorKind::CannotEncode});
        }
        frames_.push_back(image);
        ++nextIndex_;
    }
    wake_.notify_one();
    return {};
}

void VideoFileWriterQueue::finish(FinishCallback done) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;  // one answer, to the first caller
        finishing_ = true;
        done_ = std::move(done);
    }
    wake_.notify_one();
}

void VideoFileWriterQueue::work() {
    for (;;) {
        QImage frame;
        {
            std::unique_lock lock(mutex_);
            // finishing_ also wakes the worker when the queue is empty; frames still waiting at
            // that point are encoded first, because the loop ends only once none are left.
            wake_.wait(lock, [this] { return !frames_.empty() || finishing_; });
            if (cancel_->load()) return;
            if (frames_.empty()) break;  // finishing, nothing left to encode
            frame = std::move(frames_.front());
            frames_.pop_front();
            if (failure_) continue;  // drain without encoding
        }
        // Encoding runs without the lock, so append() and readyForMoreData() need not wait for it.
        auto written = writer_->write(frame);
        if (!written.has_value()) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = written.error();
        }
    }

    MediaResult<void> result{};
    {
        std::lock_guard lock(mutex_);
        if (failure_) result = ve_core::unexpected(*failure_);
    }
    if (result.has_value()) {
        result = writer_->finish();
    } else {
        writer_.reset();  // removes the partial file now, not at destruction
    }
    FinishCallback done;
    {
        std::lock_guard lock(mutex_);
        done = std::move(done_);
    }
    if (!done) return;
    // Delivered on the main thread, and not at all once the queue is gone.
    QPointer<VideoFileWriterQueue> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, done = std::move(done), result]() {
            if (self) done(result);
        },
        Qt::QueuedConnection);
}

}  // namespace kestrova::demos
