#pragma once
#include "render/frames/compose_frame.hpp"
#include "render/frames/compositor_error.hpp"
#include "render/frames/frame_pool.hpp"

#include "render/composition/comp_instruction.hpp"
#include "render/composition/video_composition.hpp"

#include "ve_core/expected.hpp"

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrova::render {

// One frame asked of the compositor. `instruction` holds a
// std::shared_ptr<const CompInstruction>; anything else fails the request.
struct CompositorRequest {
    std::shared_ptr<const VideoComposition> composition;  // canvas, background and captions
    std::any instruction;
    double compositionTime = 0;
    double scale = 1;  // output scale, at most 1
    // The decoded picture of a track at this time; a null frame when it has none.
    std::function<SourceFrame(TrackId)> sourceFrame;
    // Called exactly once, on the compositor's thread.
    std::function<void(ve_core::expected<PooledFrame, CompositorError>)> finish;
};

// Renders the frames of compositions with dissolves: each request's instruction
// names the clips showing, bottom first; they are stacked with their looks, fades and
// dissolve ramps over the background, captions on top. Requests run one at a time,
// in the order they came, on one thread named "kestrova.compositor".
class TransitionCompositor {
public:
    static constexpr const char* threadName = "kestrova.compositor";

    // Output frames come from a pool of `poolSize` frames of the request's output size.
    explicit TransitionCompositor(int poolSize = FramePool::defaultCapacity);
    // Finishes every queued request before the thread ends.
    ~TransitionCompositor();
    TransitionCompositor(const TransitionCompositor&) = delete;
    TransitionCompositor& operator=(const TransitionCompositor&) = delete;

    // Queues the request and returns at once.
    void startRequest(CompositorRequest request);

    // Renders one request on the calling thread; what the worker does with each.
    ve_core::expected<PooledFrame, CompositorError> render(const CompositorRequest& request);

private:
    void run();
    FramePool& poolFor(int width, int height);

    int poolSize_;
    std::unique_ptr<FramePool> pool_;
    FrameWorkspace workspace_;
    std::vector<Layer> layers_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<CompositorRequest> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace kestrova::render
