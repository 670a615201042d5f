/*
 * Stands in for the engine and the renderer in the director's tests. A call is recorded with its
 * arguments and its callback and returns at once; nothing moves on until the test answers it with
 * a value or an error. The test can thus look at the state between request and answer, and answer
 * requests out of order. Listings and plans are answered by call index, scenes by their id. The
 * functions at the end build matching scenes, plans, mocks and errors.
 */
#pragma once
// Demo engine calls that wait until the test answers them, and a renderer that
// reports what the test tells it to: every in-flight step can be looked at.
#include "demos/director/demo_engine.hpp"
#include "demos/render/scene_rendering.hpp"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kestrova::demos::testing {

using ve_ffi::CallError;
using ve_ffi::FfiError;

// Answers run on the test's own thread, inside the answer call, so their effects can be checked on
// the next line.
class ScriptedDemoEngine final : public DemoEngine {
public:
    struct PlanCall {
        std::string repo_path;
        std::vector<std::string> reference_images;
        std::string provider;
        std::string request;
        std::vector<std::string> selected_files;
        Answer<ve_ffi::FfiDemoPlan> done;
    };
    struct SceneCall {
        std::string plan_id;
        ve_ffi::FfiDemoScene scene;
        std::string provider;
        // Empty once answered; inFlight and answerScene tell open requests from closed ones by
        // this.
        Answer<ve_ffi::FfiDemoMock> done;
    };

    void demo_list_files(std::string repo_path, Answer<std::vector<ve_ffi::FfiRepoFile>> done) override {
        // Pushed together with its answer below, so the same index finds the path and the
        // callback.
        listings.push_back(repo_path);
        listingAnswers.push_back(std::move(done));
    }
    void demo_plan(std::string repo_path, std::vector<std::string> reference_images, std::string provider,
                   std::string request, std::vector<std::string> selected_files,
                   Answer<ve_ffi::FfiDemoPlan> done) override {
        plans.push_back({std::move(repo_path), std::move(reference_images), std::move(provider), std::move(request),
                         std::move(selected_files), std::move(done)});
    }
    void demo_synthesize_scene(std::string plan_id, ve_ffi::FfiDemoScene scene, std::string provider,
                               Answer<ve_ffi::FfiDemoMock> done) override {
        scenes.push_back({std::move(plan_id), std::move(scene), std::move(provider), std::move(done)});
        // Read back from the stored call, because `scene` has just been moved from.
        sceneOrder.push_back(scenes.back().scene.id);
    }
    void demo_discard(const std::string& plan_id) override { discards.push_back(plan_id); }

    // Answers the listing at `index` (in call order).
    void answerListing(std::size_t index, ve_core::expected<std::vector<ve_ffi::FfiRepoFile>, CallError> r) {
        // An index that was never requested throws from at(). The callback stays in the list
        // afterwards, unlike that of a scene.
        listingAnswers.at(index)(std::move(r));
    }
    void answerPlan(std::size_t index, ve_core::expected<ve_ffi::FfiDemoPlan, CallError> r) {
        plans.at(index).done(std::move(r));
    }
    // Answers the request for scene `id` made most recently.
    void answerScene(std::uint32_t id, ve_core::expected<ve_ffi::FfiDemoMock, CallError> r) {
        // Searched from the newest back, so after a retry the latest open request for the id gets
        // the answer and an older open one stays open.
        for (auto it = scenes.rbegin(); it != scenes.rend(); ++it) {
            if (it->scene.id == id && it->done) {
                // Taken out and cleared before it is called: the callback may ask for another
                // scene, which can grow `scenes` and leave `it` dangling. The explicit null is
                // needed because a moved-from callable need not test as empty.
                auto done = std::move(it->done);
                it->done = nullptr;
                ++answered;
                return done(std::move(r));
            }
        }
        ADD_FAILURE() << "no open request for scene " << id;
    }
    // Counts scene requests alone; open listings and plans are not included.
    std::size_t inFlight() const {
        std::size_t n = 0;
        for (const auto& s : scenes) n += s.done ? 1 : 0;
        return n;
    }

    std::vector<std::string> listings;
    std::vector<Answer<std::vector<ve_ffi::FfiRepoFile>>> listingAnswers;
    std::vector<PlanCall> plans;
    std::vector<SceneCall> scenes;
    std::vector<std::uint32_t> sceneOrder;
    std::vector<std::string> discards;
    std::size_t answered = 0;
};

// Keeps the callbacks of each render, so the test decides when progress is reported, when the work
// is done and when to ask whether it is still wanted.
class ScriptedRenderer final : public SceneRendering {
public:
    struct Call {
        std::vector<ve_ffi::FfiDemoMock> mocks;
        Progress progress;
        Done done;
        StillWanted stillWanted;
    };
    void render(std::vector<ve_ffi::FfiDemoMock> mocks, Progress progress, Done done,
                StillWanted stillWanted) override {
        calls.push_back({std::move(mocks), std::move(progress), std::move(done), std::move(stillWanted)});
    }
    std::vector<Call> calls;
};

// The texts are already trimmed and the feature carries the id, so scenes differ visibly and pass
// through a draft without change.
inline ve_ffi::FfiDemoScene scene(std::uint32_t id, double seconds = 4.0) {
    ve_ffi::FfiDemoScene s;
    s.id = id;
    s.kind = "screen";
    s.feature = "Feature " + std::to_string(id);
    s.text = "Text";
    s.interactions = {"click"};
    s.duration_secs = seconds;
    return s;
}

// Scenes appear in the order of the ids given, each with the default four seconds.
inline ve_ffi::FfiDemoPlan plan(std::string id, std::vector<std::uint32_t> sceneIds) {
    ve_ffi::FfiDemoPlan p;
    p.id = std::move(id);
    p.provider = "gemini";
    for (auto sid : sceneIds) p.scenes.push_back(scene(sid));
    return p;
}

// The id must be that of the scene being answered, since it is what links a mock to its scene.
inline ve_ffi::FfiDemoMock mockFor(std::uint32_t id) {
    return ve_ffi::FfiDemoMock{id, "<html></html>", 1280, 720, 4.0};
}

inline CallError ioError(std::string message) { return CallError(FfiError::Io(std::move(message))); }

}  // namespace kestrova::demos::testing
