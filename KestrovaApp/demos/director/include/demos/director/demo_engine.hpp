#pragma once
// The four engine calls a repository demo makes. Calls return at once; each answer
// comes later on the main thread, never from inside the call.
#include "kestrova/ve_ffi/call_error.hpp"
#include "kestrova/ve_ffi/records.hpp"

#include "ve_core/expected.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kestrova::demos {

class DemoEngine {
public:
    template <class T>
    using Answer = std::function<void(ve_core::expected<T, ve_ffi::CallError>)>;

    virtual ~DemoEngine() = default;

    virtual void demo_list_files(std::string repo_path, Answer<std::vector<ve_ffi::FfiRepoFile>> done) = 0;
    virtual void demo_plan(std::string repo_path, std::vector<std::string> reference_images, std::string provider,
                           std::string request, std::vector<std::string> selected_files,
                           Answer<ve_ffi::FfiDemoPlan> done) = 0;
    virtual void demo_synthesize_scene(std::string plan_id, ve_ffi::FfiDemoScene scene, std::string provider,
                                       Answer<ve_ffi::FfiDemoMock> done) = 0;
    // Runs on the calling thread; a failure is logged, never shown.
    virtual void demo_discard(const std::string& plan_id) = 0;
};

}  // namespace kestrova::demos
