#include "vesk/history/codec/checksum.hpp"

#include <xxhash.h>

namespace vesk {

std::uint32_t xxhash32(ByteSpan bytes) noexcept { return XXH32(bytes.data(), bytes.size(), kXxhashSeed); }

}  // namespace vesk
