/*
 * Keeps a process-wide set of paths being worked on, so that one caller at a time holds a path.
 * The caller for whom begin() returns true must call end(); others can block in waitReleased(),
 * which gives up after a settable bound.
 */
#include "editor_media/wave_inflight.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace kestrova::editor_model {
namespace {

struct Inflight {
    std::mutex lock;
    std::condition_variable released;
    std::unordered_set<std::string> paths;
};

Inflight& inflight() {
    static Inflight instance;
    return instance;
}

std::atomic<std::int64_t> boundMs{12000};

}  // namespace

bool WaveInflight::begin(const std::string& path) {
    auto& state = inflight();
    std::lock_guard guard(state.lock);
    return state.paths.insert(path).second;
}

void WaveInflight::end(const std::string& path) {
    auto& state = inflight();
    {
        std::lock_guard guard(state.lock);
        state.paths.erase(path);
    }
    // One condition variable serves all paths, so every waiter is woken and rechecks its own.
    state.released.notify_all();
}

// True means the path is free, not that the caller now holds it; false means the bound ran out.
bool WaveInflight::waitReleased(const std::string& path) {
    auto& state = inflight();
    std::unique_lock guard(state.lock);
    return state.released.wait_for(guard, waitBound(), [&] { return !state.paths.contains(path); });
}

std::chrono::milliseconds WaveInflight::waitBound() { return std::chrono::milliseconds(boundMs.load()); }

void WaveInflight::setWaitBound(std::chrono::milliseconds bound) { boundMs.store(bound.count()); }

}  // namespace kestrova::editor_model
