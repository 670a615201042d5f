/*
 * Renders a still picture into a zooming video clip while leaving the event loop free.
 * `renderKenBurns` checks the picture, opens a writer queue and hands both to a Job, which draws
 * and appends one frame per timer turn and then asks the queue to finish. Failures found before a
 * Job exists are posted to the event loop, so `done` never runs inside the `renderKenBurns` call.
 * Jobs are children of the renderer: destroying it drops the running clips, and their `done` is
 * not called.
 */
#include "demos/web/motion_renderer.hpp"

#include "demos/web/ken_burns_rect.hpp"
#include "demos/webpage/video_clip_presets.hpp"
#include "demos/webpage/video_file_writer_queue.hpp"

#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrova::demos {

namespace {

WebDemoError writerError(const mediakit::MediaError& error) {
    return WebDemoError::writer(QString::fromUtf8(error.text().data(), static_cast<qsizetype>(error.text().size())));
}

}  // namespace

// One clip in progress: draws a frame per event-loop turn while the queue takes
// more, and waits a little (without blocking) while it is full.
class MotionRenderer::Job : public QObject {
public:
    Job(MotionRenderer* owner, QImage picture, int frames, double zoom, bool fill, QSize size,
        std::unique_ptr<VideoFileWriterQueue> queue, Done done)
        : QObject(owner), owner_(owner), picture_(std::move(picture)), frames_(frames), zoom_(zoom), fill_(fill),
          size_(size), queue_(std::move(queue)), done_(std::move(done)) {
        // Each step starts the timer again itself, so no tick arrives while the queue is
        // finishing.
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Job::step);
        timer_.start(0);
    }

private:
    void step() {
        if (next_ < frames_) {
            if (!queue_->readyForMoreData()) {
                // The encoder is behind: look again shortly, leaving the thread free.
                timer_.start(1);
                return;
            }
            // Runs from 0 to 1 with both ends included: five frames get 0, 0.25, 0.5, 0.75 and 1.
            // A single frame gets 0, which avoids dividing by zero.
            const double t = frames_ < 2 ? 0.0 : static_cast<double>(next_) / (frames_ - 1);
            const auto started = std::chrono::steady_clock::now();
            QImage frame(size_, QImage::Format_RGB32);
            drawFrame(frame, picture_, t, zoom_, fill_);
            // Adds up drawing time only; appending and waiting for the encoder are left out.
            owner_->drawing_ += std::chrono::steady_clock::now() - started;
            if (auto appended = queue_->append(frame, next_); !appended.has_value()) {
                return finish(ve_core::unexpected(writerError(appended.error())));
            }
            ++next_;
            timer_.start(0);
            return;
        }
        // The queue may answer after this job is gone, so the callback holds a guarded pointer and
        // not `this`.
        QPointer<Job> self(this);
        queue_->finish([self](mediakit::MediaResult<void> result) {
            if (!self) return;
            if (!result.has_value()) return self->finish(ve_core::unexpected(writerError(result.error())));
            self->finish({});
        });
    }

    void finish(WebDemoResult<void> result) {
        timer_.stop();
        // Not destroyed here: this may run inside the queue's own answer. A failed
        // clip's hidden temporary goes with the queue.
        if (queue_) queue_.release()->deleteLater();
        // Taken out of the job and called last, because the callback may destroy the renderer and
        // this job with it; no member is touched after the call.
        Done done = std::move(done_);
        deleteLater();
        if (done) done(std::move(result));
    }

    MotionRenderer* owner_;
    QImage picture_;
    int frames_;
    double zoom_;
    bool fill_;
    QSize size_;
    std::unique_ptr<VideoFileWriterQueue> queue_;
    Done done_;
    QTimer timer_;
    int next_ = 0;
};

MotionRenderer::MotionRenderer(QObject* parent) : QObject(parent) {}

MotionRenderer::~MotionRenderer() = default;

int MotionRenderer::frameCount(double duration) {
    if (!std::isfinite(duration) || duration <= 0) return 1;
    // A partial frame is dropped: at 30 frames a second, 2.05 seconds is 61.5 and gives 61.
    // Clamping comes before the cast so a huge duration cannot overflow the int.
    return static_cast<int>(std::clamp(std::floor(duration * fps), 1.0, 1.0e7));
}

void MotionRenderer::drawFrame(QImage& frame, const QImage& picture, double t, double zoom, bool fill) {
    // The black stays visible as bars where a picture that is fitted, not filled, leaves the frame
    // uncovered.
    frame.fill(Qt::black);
    QPainter p(&frame);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(kenBurnsRect(frame.width(), frame.height(), picture.width(), picture.height(), t, zoom, fill), picture);
}

void MotionRenderer::renderKenBurns(const QImage& picture, double duration, QSize size, double zoom, bool fill,
                                    const QString& path, Done done) {
    const auto answer = [this](Done done, WebDemoError error) {
        QTimer::singleShot(0, this, [done = std::move(done), error = std::move(error)] { done(ve_core::unexpected(error)); });
    };
    // Checked before the old file is removed, so a null picture leaves an existing clip in place.
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) return answer(std::move(done), WebDemoError::snapshot());
    // Whatever was there before is gone even if this render fails.
    QFile::remove(path);
    auto queue = VideoFileWriterQueue::create(motionClip(QFile::encodeName(path).toStdString(), size));
    if (!queue.has_value()) return answer(std::move(done), writerError(queue.error()));
    // Drawn from a premultiplied picture, which the painter takes without a conversion.
    QImage source = picture.format() == QImage::Format_ARGB32_Premultiplied || picture.format() == QImage::Format_RGB32
                        ? picture
                        : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Owned by the renderer as its child until the job deletes itself in `finish`.
    new Job(this, std::move(source), frameCount(duration), zoom, fill, size, std::move(queue).value(), std::move(done));
}

}  // namespace kestrova::demos
