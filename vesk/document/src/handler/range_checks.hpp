#pragma once
// Range checks the list handlers share.
#include <cstdint>

#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk::handler_detail {

// pos + len, refusing an end past the 64-bit range (never wrapping).
inline bool checked_end(std::uint64_t pos, std::uint64_t len, std::uint64_t& end) {
    return !__builtin_add_overflow(pos, len, &end);
}

// What deleting [pos, pos + len) from a container of `n` items that is not attached
// answers: the bound error an attached one would give, else the misuse itself.
inline VeskError detached_delete_error(std::uint64_t pos, std::uint64_t len, std::uint64_t n, const char* state_name) {
    std::uint64_t end = 0;
    if (!checked_end(pos, len, end)) return VeskError::out_of_bound(UINT64_MAX, n, VESK_POSITION_INFO());
    if (end > n) return VeskError::out_of_bound(end, n, VESK_POSITION_INFO());
    return VeskError::misuse_detached_container(state_name);
}

}  // namespace vesk::handler_detail
