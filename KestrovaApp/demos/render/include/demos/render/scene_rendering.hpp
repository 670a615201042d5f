#pragma once
// What records a list of synthesised scenes to clips, as the director sees it.
#include "demos/render/demo_render_error.hpp"
#include "demos/render/demo_rendered_scene.hpp"
#include "kestrova/ve_ffi/records.hpp"

#include <functional>
#include <vector>

namespace kestrova::demos {

class SceneRendering {
public:
    // The index of the scene about to be recorded and the number of scenes.
    using Progress = std::function<void(int index, int count)>;
    using Result = DemoRenderResult<std::vector<DemoRenderedScene>>;
    using Done = std::function<void(Result)>;
    // Asked before every frame; false ends the render as cancelled, its clip removed.
    using StillWanted = std::function<bool()>;

    virtual ~SceneRendering() = default;

    // Runs on the main thread and answers there, once, never from inside the call.
    virtual void render(std::vector<ve_ffi::FfiDemoMock> mocks, Progress progress, Done done,
                        StillWanted stillWanted = {}) = 0;
};

}  // namespace kestrova::demos
