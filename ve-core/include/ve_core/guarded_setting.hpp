#pragma once
// A process-wide setting that any thread reads and any thread may replace: each
// read takes a whole copy, so a reader never sees one half-written.
#include <mutex>
#include <utility>

namespace ve_core {

template <class T>
class GuardedSetting {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace ve_core
