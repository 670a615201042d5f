// Kept beside the runtime rather than in the hasher, so that a build of the core
// without the runtime (the fuzz targets') still links the hasher.
#include "ve_core/blake3.hpp"
#include "ve_core/runtime.hpp"

namespace ve_core {

void Blake3::update_parallel(std::span<const std::uint8_t> bytes) {
    update_parallel(bytes, runtime::engine_runtime());
}

}  // namespace ve_core
