/*
 * Declares the state machine behind one render call. Each step schedules the next through the
 * shared timer, calls it directly, waits for a page or writer callback, or ends the job. The scene
 * list, results and callbacks last for the whole call, while the page, writer and frame counters
 * are set anew for each scene.
 */
#pragma once
// One call of DemoSceneRenderer::render: the scenes recorded one after another.
#include "demos/render/demo_scene_renderer.hpp"
#include "demos/render/navigation_waiter.hpp"

#include <QFutureWatcher>
#include <QImage>
#include <QTimer>

#include "mediakit/media_error.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace kestrova::demos {

class OffscreenWebPage;
class VideoFileWriterQueue;

// Must be created with new, since it deletes itself after answering; the parent deletes it if that
// ends first.
class SceneRenderJob : public QObject {
    Q_OBJECT
public:
    using Step = void (SceneRenderJob::*)();
    using TimePoint = std::chrono::steady_clock::time_point;

    SceneRenderJob(std::vector<ve_ffi::FfiDemoMock> mocks, QString folder, const DemoSceneRendererOptions& options,
                   SceneRendering::Progress progress, SceneRendering::Done done,
                   SceneRendering::StillWanted stillWanted, QObject* parent);
    ~SceneRenderJob() override;

    void start();

private:
    void nextScene();
    void loaded(DemoRenderResult<void> result);
    void startWriting();
    void writerOpened();
    void settled();
    void beginFramesWhenReady();
    void nextFrame();
    void capture();
    void appendWhenReady();
    void finishScene();
    void sceneWritten();

    // Runs `next` once the clock reaches `due`, always through the event loop.
    void at(TimePoint due, Step next);
    void after(std::chrono::milliseconds span, Step next);
    // Asks stillWanted_ and, on false, ends the job itself.
    bool cancelledNow();
    void fail(DemoRenderError error);
    void deliver(SceneRendering::Result result);
    void dropScene();

    std::vector<ve_ffi::FfiDemoMock> mocks_;
    QString folder_;
    DemoSceneRendererOptions options_;
    SceneRendering::Progress progress_;
    SceneRendering::Done done_;
    SceneRendering::StillWanted stillWanted_;
    std::vector<DemoRenderedScene> rendered_;
    std::size_t scene_ = 0;

    QTimer timer_;
    // The single step waiting for timer_; a new at() or after() replaces it.
    std::function<void()> pending_;

    std::unique_ptr<OffscreenWebPage> page_;
    std::unique_ptr<NavigationWaiter> waiter_;
    using OpenedWriter = mediakit::MediaResult<std::shared_ptr<VideoFileWriterQueue>>;
    QFutureWatcher<OpenedWriter>* opening_ = nullptr;
    std::shared_ptr<VideoFileWriterQueue> queue_;
    QString clipPath_;
    TimePoint loadStarted_{};
    // When frame 0 is due; the other due times count from it.
    TimePoint start_{};
    std::int64_t frames_ = 0;
    // Next frame to capture; reaching frames_ ends the scene.
    std::int64_t index_ = 0;
    // Busy polls for the current frame, reset at each capture.
    int readySteps_ = 0;
    bool settled_ = false;
    QImage frame_;
};

}  // namespace kestrova::demos
