#pragma once
// The one retry helper of the service clients: exponential back-off through a Sleeper.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

#include "ve_core/expected.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_core {

// Runs `body` (a callable returning awaitable<expected<T, E>>) up to `attempts` times.
// After a failed attempt n (counted from 0) for which is_retryable(error) holds, it
// waits first_wait × 2^n on `sleeper` and tries again; any other outcome, or the
// last attempt's failure, is returned as it is.
template <class Body, class IsRetryable>
auto retry_with_backoff(unsigned attempts, std::chrono::milliseconds first_wait, IsRetryable is_retryable,
                        Sleeper& sleeper, Body body) -> decltype(body()) {
    if (attempts == 0) attempts = 1;
    for (unsigned n = 0;; ++n) {
        auto outcome = co_await body();
        if (outcome.has_value() || n + 1 >= attempts || !is_retryable(outcome.error())) co_return outcome;
        const std::uint64_t factor = n < 32 ? (std::uint64_t{1} << n) : (std::uint64_t{1} << 32);
        co_await sleeper.sleep(first_wait * static_cast<std::int64_t>(factor));
    }
}

}  // namespace ve_core
