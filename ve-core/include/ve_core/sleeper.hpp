#pragma once
// Every retry wait and poll wait of the service clients goes through a Sleeper held
// by the client's configuration, so tests record the waits instead of sitting them out.
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace ve_core {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

// Waits on a steady timer of the awaiting coroutine's executor.
class TimerSleeper final : public Sleeper {
public:
    asio::awaitable<void> sleep(std::chrono::milliseconds duration) override;
};

// Returns at once and remembers every duration asked for.
class RecordingSleeper final : public Sleeper {
public:
    asio::awaitable<void> sleep(std::chrono::milliseconds duration) override;
    std::vector<std::chrono::milliseconds> waits() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> waits_;
};

// The shared timer sleeper that client configurations start with.
std::shared_ptr<Sleeper> default_sleeper();

}  // namespace ve_core
