// Arbitrary bytes lifted by the application's readers as a timeline, settings,
// a collaboration state and an engine error. Whatever reads must write bytes
// that read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "kestrova/ve_ffi/records.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"

namespace {

using namespace kestrova::ve_ffi;

template <class T>
void check(std::span<const std::uint8_t> bytes) {
    auto value = lift_bytes<T>(bytes);
    if (!value.has_value()) return;
    Writer first = lower_bytes(*value);
    auto again = lift_bytes<T>(first.bytes());
    if (!again.has_value()) std::abort();
    Writer second = lower_bytes(*again);
    auto a = first.bytes();
    auto b = second.bytes();
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    check<FfiTimeline>(bytes);
    check<FfiSettings>(bytes);
    check<FfiCollabInfo>(bytes);
    check<FfiError>(bytes);
    return 0;
}
