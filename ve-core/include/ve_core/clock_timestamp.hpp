#pragma once
// Clock readings as the UTC timestamps that files store.
#include <chrono>

#include "ve_core/json/timestamp.hpp"

namespace ve_core {

json::Timestamp to_timestamp(std::chrono::system_clock::time_point t) noexcept;

// The engine wall clock's current time.
json::Timestamp timestamp_now() noexcept;

}  // namespace ve_core
