// Strict base64 decoding of arbitrary text: never crashes, and whatever it accepts
// encodes back to exactly the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ve_core/base64.hpp"
#include "ve_core/invariant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = ve_core::base64::decode(text);
    if (bytes) VE_INVARIANT(ve_core::base64::encode(*bytes) == text, "accepted base64 is not canonical");
    return 0;
}
