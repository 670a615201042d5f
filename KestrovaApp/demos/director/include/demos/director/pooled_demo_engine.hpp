#pragma once
// The engine's own demo calls, each run on one of three pool threads (they block for
// as long as the model works) with its answer posted to the main thread. Answers
// for a receiver that is gone are dropped.
#include "demos/director/demo_engine.hpp"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <memory>

namespace kestrova::demos {

class PooledDemoEngine final : public DemoEngine {
public:
    static constexpr int threads = 3;

    // `receiver` is where answers are delivered; they are dropped once it is destroyed.
    explicit PooledDemoEngine(QObject* receiver);
    // Calls not yet started are dropped; running ones are waited for.
    ~PooledDemoEngine() override;

    void demo_list_files(std::string repo_path, Answer<std::vector<ve_ffi::FfiRepoFile>> done) override;
    void demo_plan(std::string repo_path, std::vector<std::string> reference_images, std::string provider,
                   std::string request, std::vector<std::string> selected_files,
                   Answer<ve_ffi::FfiDemoPlan> done) override;
    void demo_synthesize_scene(std::string plan_id, ve_ffi::FfiDemoScene scene, std::string provider,
                               Answer<ve_ffi::FfiDemoMock> done) override;
    void demo_discard(const std::string& plan_id) override;

private:
    template <class T, class Call>
    void run(Call call, Answer<T> done);

    QPointer<QObject> receiver_;
    std::unique_ptr<QThreadPool> pool_;
};

}  // namespace kestrova::demos
