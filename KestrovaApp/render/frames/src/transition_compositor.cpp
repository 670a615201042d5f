/*
 * Composes frames on one background thread: callers append requests to a queue, and the thread
 * takes them in arrival order, renders each and passes the result to its finish callback. The
 * mutex guards the queue and the stop flag; the frame pool, layer list and workspace are used
 * without it, as rendering happens on the worker. Destruction lets the queued requests finish
 * before it joins.
 */
#include "render/frames/transition_compositor.hpp"

#include <QThread>

#include <pthread.h>

namespace kestrova::render {

TransitionCompositor::TransitionCompositor(int poolSize) : poolSize_(poolSize) {
    // Started in the body, not the initialiser list, so run() cannot meet a member that is not
    // built yet.
    worker_ = std::thread([this] { run(); });
}

TransitionCompositor::~TransitionCompositor() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, or the worker could test the flag, miss the change and then sleep
        // through the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void TransitionCompositor::startRequest(CompositorRequest request) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(request));
    }
    wake_.notify_one();
}

void TransitionCompositor::run() {
    // The system's thread names hold 15 bytes; Qt's name of the thread holds all of it.
    pthread_setname_np(pthread_self(), std::string(threadName).substr(0, 15).c_str());
    QThread::currentThread()->setObjectName(QString::fromLatin1(threadName));
    for (;;) {
        CompositorRequest request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and every request finished
            // Moved out so that the lock is free while rendering, and startRequest can go on
            // appending.
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        auto result = render(request);
        // Runs on the worker thread, so a slow callback holds up the next request.
        if (request.finish) request.finish(std::move(result));
    }
}

FramePool& TransitionCompositor::poolFor(int width, int height) {
    if (!pool_ || pool_->width() != width || pool_->height() != height) {
        pool_ = std::make_unique<FramePool>(width, height, poolSize_);
    }
    return *pool_;
}

ve_core::expected<PooledFrame, CompositorError> TransitionCompositor::render(const CompositorRequest& request) {
    using Failure = ve_core::unexpected<CompositorError>;
    // The pointer form of any_cast gives null on another type instead of throwing; the type must
    // match exactly, const included.
    const auto* held = std::any_cast<std::shared_ptr<const CompInstruction>>(&request.instruction);
    if (held == nullptr || !*held || !request.composition) {
        return Failure(CompositorError{CompositorErrorKind::NotAnInstruction});
    }
    const CompInstruction& instruction = **held;
    const VideoComposition& composition = *request.composition;
    Canvas canvas{std::max(composition.renderWidth, 1), std::max(composition.renderHeight, 1), request.scale};
    auto out = poolFor(canvas.outputWidth(), canvas.outputHeight()).acquire();
    if (!out) return Failure(CompositorError{CompositorErrorKind::NoBufferAvailable});

    // The instruction's order is the stacking order, bottom first.
    layers_.clear();
    for (const CompClip& c : instruction.clips) {
        SourceFrame source;
        if (c.trackID != 0 && request.sourceFrame) source = request.sourceFrame(c.trackID);
        if (source.frame == nullptr) continue;
        // The layer points into the clip, so the request must outlive composeFrame.
        layers_.push_back(Layer{&*c.clip, source, c.start, c.end, c.dissolveDur});
    }
    composeFrame(out->frame(), canvas, composition.background, layers_, composition.texts, request.compositionTime,
                 workspace_);
    return std::move(*out);
}

}  // namespace kestrova::render
