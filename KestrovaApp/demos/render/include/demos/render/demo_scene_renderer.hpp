#pragma once
// Records synthesised scenes to H.264 clips: each scene's document runs in an
// off-screen page on the wall clock and is captured 12 times a second. Every call
// makes one new private folder `<data>/demo-media/<UUID>` and writes "scene-<id>.mp4"
// there. The work is a main-thread state machine driven by timers, with encoding on
// a worker, so the interface stays live while a scene records.
#include "demos/render/scene_rendering.hpp"

#include "ve_core/steady_clock.hpp"

#include <QObject>

#include <chrono>
#include <functional>

namespace kestrova::demos {

struct DemoSceneRendererOptions {
    // Frame pacing and the settle wait read this clock. A stepped clock advances
    // itself in onWait, which is told every wait before it starts.
    const ve_core::SteadyClock* clock = &ve_core::system_steady_clock();
    std::function<void(std::chrono::nanoseconds)> onWait;
    // Runs just before each capture (a test makes captures slow with it).
    std::function<void()> beforeSnapshot;
    // Told each frame's index and how long after its due time it was captured.
    std::function<void(std::int64_t index, std::chrono::nanoseconds late)> onFrame;
    // Told when a scene's page has loaded and when its first frame was captured.
    std::function<void(std::chrono::steady_clock::time_point loadStarted,
                       std::chrono::steady_clock::time_point firstFrame)> onSceneStarted;
    // Lets the page's own start-up animations begin before the first frame.
    std::chrono::milliseconds settle{120};
    // A document still loading after this ends the render.
    std::chrono::milliseconds loadTimeout{30'000};
};

class DemoSceneRenderer : public QObject, public SceneRendering {
    Q_OBJECT
public:
    explicit DemoSceneRenderer(DemoSceneRendererOptions options = {}, QObject* parent = nullptr);
    ~DemoSceneRenderer() override;

    // Calls may overlap; each owns its folder, pages and writers. A renderer destroyed
    // mid-call stops at once, leaves no partial clip and answers nothing.
    void render(std::vector<ve_ffi::FfiDemoMock> mocks, Progress progress, Done done,
                StillWanted stillWanted = {}) override;

private:
    DemoSceneRendererOptions options_;
};

}  // namespace kestrova::demos
