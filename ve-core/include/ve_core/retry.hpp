#pragma once
// The one retry helper of the service clients: waits through a Sleeper between
// attempts, by default growing exponentially.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <utility>

#include "ve_core/expected.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_core {

// Whether a retryable failure of the last attempt is still followed by its wait
// (for services whose clients pause before reporting an overload).
enum class FinalWait { Skip, Keep };

// Runs `body` (a callable returning awaitable<expected<T, E>>) up to `attempts` times.
// After a failed attempt n (counted from 0) for which is_retryable(error) holds, it
// waits wait_for(n) on `sleeper` and tries again; any other outcome, or the last
// attempt's failure, is returned as it is (after its wait too with FinalWait::Keep).
template <class Body, class IsRetryable, class WaitFor>
auto retry_on_schedule(unsigned attempts, WaitFor wait_for, IsRetryable is_retryable, Sleeper& sleeper, Body body,
                       FinalWait final_wait = FinalWait::Skip) -> decltype(body()) {
    if (attempts == 0) attempts = 1;
    for (unsigned n = 0;; ++n) {
        auto outcome = co_await body();
        if (outcome.has_value() || !is_retryable(outcome.error())) co_return outcome;
        const bool last = n + 1 >= attempts;
        if (last && final_wait == FinalWait::Skip) co_return outcome;
        co_await sleeper.sleep(std::chrono::milliseconds(wait_for(n)));
        if (last) co_return outcome;
    }
}

// retry_on_schedule with the waits first_wait × 2^n.
template <class Body, class IsRetryable>
auto retry_with_backoff(unsigned attempts, std::chrono::milliseconds first_wait, IsRetryable is_retryable,
                        Sleeper& sleeper, Body body) -> decltype(body()) {
    auto exponential = [first_wait](unsigned n) {
        const std::uint64_t factor = n < 32 ? (std::uint64_t{1} << n) : (std::uint64_t{1} << 32);
        return first_wait * static_cast<std::int64_t>(factor);
    };
    return retry_on_schedule(attempts, exponential, std::move(is_retryable), sleeper, std::move(body));
}

}  // namespace ve_core
