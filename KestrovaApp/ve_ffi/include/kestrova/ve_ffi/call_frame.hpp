#pragma once
// The frame every engine call passes through: the interface check, the call
// status, the transfer of byte buffers with their ownership, the conversion of a
// string passed or returned on its own, and the fatal stop.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestrova/ve_ffi/binding_internal_error.hpp"
#include "kestrova/ve_ffi/call_error.hpp"
#include "kestrova/ve_ffi/ffi_error.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "ve_core/expected.hpp"
#include "ve_ffi/reelcore.h"

namespace spdlog {
class logger;
}

namespace kestrova::ve_ffi {

// The logger of the bindings ("kestrova::ve_ffi"). Records name operations,
// never argument or result values.
spdlog::logger& bindings_logger();

// Ends the process at once with exit status 70 (no abort, no core file), after
// a critical log record and the message on standard error. Only for violations
// of the interface itself.
[[noreturn]] void fatal_stop(std::string_view message);

// A copy of `bytes` in engine memory (ve_ffi_bytebuffer_from_bytes); it becomes
// the engine's when passed as an argument.
ByteBuffer buffer_from_bytes(std::span<const std::uint8_t> bytes);

// Hands a buffer the engine returned back to it.
void release(ByteBuffer buffer);

// Owns one buffer the engine returned and releases it exactly once.
class OwnedBuffer {
public:
    explicit OwnedBuffer(ByteBuffer buffer) : buffer_(buffer) {}
    ~OwnedBuffer() { release(buffer_); }
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;

    // The buffer's bytes, read in place; valid while the owner lives. A buffer
    // with null data and a non-zero length has no readable view.
    bool readable() const { return buffer_.data != nullptr || buffer_.len == 0; }
    std::span<const std::uint8_t> view() const {
        if (buffer_.data == nullptr) return {};
        return {buffer_.data, static_cast<std::size_t>(buffer_.len)};
    }

private:
    ByteBuffer buffer_;
};

// A string passed or returned on its own: raw UTF-8 filling a whole buffer.
struct FfiConverterString;

ByteBuffer lower_top_level_string(std::string_view text);
ve_core::expected<std::string, BindingInternalError> lift_top_level_string(ByteBuffer buffer);

// Turns a status-1 error buffer into the engine's error (and releases it).
using ErrorHandler = ve_core::expected<FfiError, BindingInternalError> (*)(ByteBuffer);

// Interprets a filled call status: success, or the error it reports. Releases
// the error buffer where the status carries one to release.
ve_core::expected<void, CallError> check_call_status(CallStatus& status, ErrorHandler handler);

// The once-only check, a zeroed status, the call (which lowers the arguments and
// calls the engine), then the status check. The direct result is returned
// untouched for the caller to lift; after a failure it is neither read nor
// released.
template <class Call>
auto make_engine_call(ErrorHandler handler, Call&& call)
    -> ve_core::expected<std::invoke_result_t<Call, CallStatus*>, CallError> {
    using Direct = std::invoke_result_t<Call, CallStatus*>;
    ensure_interface();
    CallStatus status{};
    if constexpr (std::is_void_v<Direct>) {
        std::forward<Call>(call)(&status);
        return check_call_status(status, handler);
    } else {
        Direct direct = std::forward<Call>(call)(&status);
        auto checked = check_call_status(status, handler);
        if (!checked) return ve_core::unexpected(std::move(checked.error()));
        return direct;
    }
}

}  // namespace kestrova::ve_ffi
