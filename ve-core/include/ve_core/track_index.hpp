#pragma once
// How far track indexes go.
#include <cstdint>

namespace ve_core {

// The highest track index a clip may carry: editing refuses beyond it and the
// timeline conversion rejects it, so tracks are never appended without bound.
inline constexpr std::uint64_t max_track_index = 999;

}  // namespace ve_core
