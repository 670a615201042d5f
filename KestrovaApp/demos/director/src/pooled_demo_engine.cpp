/*
 * Runs the slow engine calls on a private thread pool and hands their results back in the
 * receiver's thread. The listing, planning and synthesis methods pack their arguments into a call,
 * and run() queues it and posts the answer. Discarding a plan skips the pool and runs directly in
 * the caller's thread.
 */
#include "demos/director/pooled_demo_engine.hpp"

#include "kestrova/ve_ffi/operations.hpp"

#include <QMetaObject>

namespace kestrova::demos {

PooledDemoEngine::PooledDemoEngine(QObject* receiver)
    : receiver_(receiver), pool_(std::make_unique<QThreadPool>()) {
    pool_->setMaxThreadCount(threads);
}

PooledDemoEngine::~PooledDemoEngine() {
    // clear() drops calls that have not started, whose answers then never come; waitForDone()
    // blocks until the running ones return, so destruction can take as long as an engine call.
    pool_->clear();
    pool_->waitForDone();
}

template <class T, class Call>
void PooledDemoEngine::run(Call call, Answer<T> done) {
    // The arguments are moved into the task because the caller has returned by the time it runs.
    // done is invoked through a queued connection, so the receiver's thread needs a running event
    // loop.
    pool_->start([receiver = receiver_, call = std::move(call), done = std::move(done)]() mutable {
        auto result = call();
        // A destroyed receiver drops the queued answer; a null one never posts it.
        QObject* target = receiver.data();
        if (target == nullptr) return;
        QMetaObject::invokeMethod(
            target, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    });
}

void PooledDemoEngine::demo_list_files(std::string repo_path, Answer<std::vector<ve_ffi::FfiRepoFile>> done) {
    run<std::vector<ve_ffi::FfiRepoFile>>([repo_path] { return ve_ffi::demo_list_files(repo_path); },
                                          std::move(done));
}

void PooledDemoEngine::demo_plan(std::string repo_path, std::vector<std::string> reference_images,
                                 std::string provider, std::string request, std::vector<std::string> selected_files,
                                 Answer<ve_ffi::FfiDemoPlan> done) {
    run<ve_ffi::FfiDemoPlan>(
        [repo_path = std::move(repo_path), reference_images = std::move(reference_images),
         provider = std::move(provider), request = std::move(request),
         selected_files = std::move(selected_files)] {
            return ve_ffi::demo_plan(repo_path, reference_images, provider, request, selected_files);
        },
        std::move(done));
}

void PooledDemoEngine::demo_synthesize_scene(std::string plan_id, ve_ffi::FfiDemoScene scene, std::string provider,
                                             Answer<ve_ffi::FfiDemoMock> done) {
    run<ve_ffi::FfiDemoMock>(
        [plan_id = std::move(plan_id), scene = std::move(scene), provider = std::move(provider)] {
            return ve_ffi::demo_synthesize_scene(plan_id, scene, provider);
        },
        std::move(done));
}

void PooledDemoEngine::demo_discard(const std::string& plan_id) { ve_ffi::demo_discard(plan_id); }

}  // namespace kestrova::demos
