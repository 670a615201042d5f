#pragma once
// A reversed-copy renderer for the editor's real render state whose renders stay
// open until the test lets them end; each then writes a few bytes as its copy.
// Shared with the render threads, which may still hold it when a test ends.
#include "render/derived/reverse_renders.hpp"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrova::inspectors::testing {

class HeldRenderer {
public:
    // Options for renders in `root` that render through `held`.
    static render::ReverseRendersOptions options(const std::shared_ptr<HeldRenderer>& held, std::string root) {
        render::ReverseRendersOptions o;
        o.folderRoot = std::move(root);
        o.renderFile = [held](const std::string&, double, double, const std::string& target,
                              const render::ReverseRenderOptions& options)
            -> ve_core::expected<std::optional<std::string>, render::ReverseRenderError> {
            if (!held->waitForRelease(options.cancel)) {
                return ve_core::unexpected(render::ReverseRenderError{render::ReverseRenderErrorKind::Cancelled});
            }
            std::ofstream(target, std::ios::binary) << "reversed";
            return std::optional<std::string>(target);
        };
        return o;
    }

    void release() {
        std::lock_guard lock(mutex_);
        open_ = false;
        cv_.notify_all();
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    // False when the render was cancelled first (its session went away).
    bool waitForRelease(const std::atomic<bool>* cancel) {
        std::unique_lock lock(mutex_);
        ++started_;
        while (open_) {
            if (cancel && cancel->load()) return false;
            cv_.wait_for(lock, std::chrono::milliseconds(5));
        }
        return !(cancel && cancel->load());
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    int started_ = 0;
};

// Runs the main thread's events until `done`, for at most about ten seconds.
inline bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

}  // namespace kestrova::inspectors::testing
