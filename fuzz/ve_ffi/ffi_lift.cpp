// Arbitrary bytes as the timeline argument of save_timeline (with no project path,
// so nothing is opened) and as the settings argument of settings_set, through the
// exported entry points. Whatever reads must also write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ve_ffi/codec.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/records.hpp"
#include "ve_ffi/testing/body_override.hpp"

namespace {

ByteBuffer argument(const std::uint8_t* data, std::size_t size) {
    CallStatus status{};
    return ve_ffi_bytebuffer_from_bytes(ByteSpan{static_cast<std::int32_t>(size), data}, &status);
}

void finish(CallStatus& status) { ve_ffi_bytebuffer_free(status.error_buf, &status); }

template <class T>
void check_round_trip(const std::uint8_t* data, std::size_t size) {
    auto value = ve_ffi::lift<T>(data, size);
    if (!value.has_value()) return;
    auto again = ve_ffi::lower(*value);
    if (again.size() != size || (size != 0 && std::memcmp(again.data(), data, size) != 0)) std::abort();
}

// settings_set has a real body that writes the user's settings file; the target is
// about reading the argument, so the body is kept out of the way.
ve_core::expected<void, ve_ffi::FfiError> refuse_settings(ve_ffi::FfiSettings) {
    return ve_core::unexpected(ve_ffi::FfiError::io("not written while fuzzing"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ve_ffi::testing::BodyOverride<ve_ffi::op::settings_set> no_settings_writes{&refuse_settings};
    if (size > (1u << 20)) return 0;
    CallStatus status{};
    ve_ffi_fn_save_timeline(ByteBuffer{}, argument(data, size), &status);
    if (status.code != 1 && status.code != 2) std::abort();
    finish(status);

    status = CallStatus{};
    ve_ffi_fn_settings_set(argument(data, size), &status);
    if (status.code != 1 && status.code != 2) std::abort();
    finish(status);

    check_round_trip<ve_ffi::FfiTimeline>(data, size);
    check_round_trip<ve_ffi::FfiSettings>(data, size);
    return 0;
}
