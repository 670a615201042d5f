// Arbitrary bytes read as a finished export: the reader gives a summary or an
// error value, never reads outside the bytes, and says only sane things.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_core/invariant.hpp"
#include "ve_tools/export_ops/container_headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ve_tools::export_ops;
    const MemorySource source(std::span(data, size));
    const auto r = read_container_headers(source);
    if (!r.has_value()) {
        if (r.error().kind == ContainerError::Kind::Malformed && r.error().detail.empty()) {
            ve_core::invariant_failed("a malformed file without a reason");
        }
        return 0;
    }
    if (r->format.empty()) ve_core::invariant_failed("a summary without a format");
    if (r->duration && (!std::isfinite(*r->duration) || *r->duration < 0)) {
        ve_core::invariant_failed("a length that is not a length");
    }
    for (const auto& stream : r->streams) {
        for (const char c : stream.codec) {
            if (c < 0x20 || c > 0x7e) ve_core::invariant_failed("a codec tag with a control byte");
        }
    }
    return 0;
}
