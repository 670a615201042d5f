/*
 * Carries bytes across the engine's C interface and turns the status of a call into a result.
 * Arguments are copied into engine memory by buffer_from_bytes, and release hands a buffer back;
 * both check the interface first and stop the process if the engine reports a failure. After a
 * call, check_call_status maps the status code to success or a CallError and decides what becomes
 * of the error buffer. A failure that cannot be passed to a caller ends in fatal_stop.
 */
#include "kestrova/ve_ffi/call_frame.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace kestrova::ve_ffi {
namespace {

// A pointer for empty spans: the engine is always handed a valid address.
constexpr std::uint8_t no_bytes[1] = {0};

// What a failed buffer operation reported, read without handing anything back
// to the engine (which has just failed at exactly that).
std::string describe_buffer_failure(const CallStatus& status) {
    // Read as unsigned, so a code of -1 is reported as 255. Only status 2 with a non-empty buffer
    // adds text.
    auto code = static_cast<std::uint8_t>(status.code);
    if (code == 2 && status.error_buf.data != nullptr && status.error_buf.len > 0) {
        std::string_view text(reinterpret_cast<const char*>(status.error_buf.data),
                              static_cast<std::size_t>(status.error_buf.len));
        return "status 2: " + ve_core::utf8::lossy(text);
    }
    return fmt::format("status {}", code);
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        // A short write goes round again with the rest of the text. An error or a zero result ends
        // the attempt, since there is nowhere left to report it.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

spdlog::logger& bindings_logger() {
    // Looked up once: every call logs through it.
    static spdlog::logger& logger = ve_core::log::logger("kestrova::ve_ffi");
    return logger;
}

// Logs and flushes first, then writes straight to the standard error descriptor. The process ends
// through _exit, which runs no destructors or atexit handlers, so anything not flushed by then is
// lost.
void fatal_stop(std::string_view message) {
    try {
        auto& log = bindings_logger();
        log.critical("{}", message);
        log.flush();
    } catch (...) {
        // The message below still reaches standard error.
    }
    std::string line = "kestrova: fatal error: ";
    line.append(message);
    line.push_back('\n');
    write_all(STDERR_FILENO, line);
    ::_exit(70);
}

ByteBuffer buffer_from_bytes(std::span<const std::uint8_t> bytes) {
    ensure_interface();
    // The engine takes the length as a signed 32-bit number: 2147483647 bytes still pass, while
    // 2147483648 would turn negative in the cast below.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        fatal_stop(fmt::format("A value of {} bytes is too large to pass to the engine", bytes.size()));
    }
    const std::uint8_t* data = bytes.empty() ? no_bytes : bytes.data();
    CallStatus status{};
    ByteBuffer out = ve_ffi_bytebuffer_from_bytes(ByteSpan{static_cast<std::int32_t>(bytes.size()), data}, &status);
    if (status.code != 0) {
        fatal_stop("The engine failed to copy an argument into its memory: " + describe_buffer_failure(status));
    }
    return out;
}

// The buffer is passed by value, so the caller's own copy still holds the old address afterwards
// and must not be used or released again.
void release(ByteBuffer buffer) {
    ensure_interface();
    CallStatus status{};
    ve_ffi_bytebuffer_free(buffer, &status);
    if (status.code != 0) {
        fatal_stop("The engine failed to release a buffer: " + describe_buffer_failure(status));
    }
}

ByteBuffer lower_top_level_string(std::string_view text) {
    return buffer_from_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

ve_core::expected<std::string, BindingInternalError> lift_top_level_string(ByteBuffer buffer) {
    OwnedBuffer owner(buffer);
    if (!owner.readable()) {
        return ve_core::unexpected(BindingInternalError{BindingInternalError::Kind::bufferOverflow, {}});
    }
    auto bytes = owner.view();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!ve_core::utf8::is_valid(text)) {
        return ve_core::unexpected(BindingInternalError{BindingInternalError::Kind::invalidUtf8, {}});
    }
    // Copied into a string of its own, so the result does not depend on the engine's buffer after
    // the return.
    return std::string(text);
}

// Code 0 is success and leaves the error buffer untouched. Code 1 is an error the operation
// declares, code 2 a panic with a text, and both consume the buffer, so the caller must not use it
// afterwards.
ve_core::expected<void, CallError> check_call_status(CallStatus& status, ErrorHandler handler) {
    switch (static_cast<std::uint8_t>(status.code)) {
        case 0:
            return {};
        case 1: {
            if (handler == nullptr) {
                // No handler means nobody will read the buffer, so it is given back here before
                // the error is returned.
                release(status.error_buf);
                return ve_core::unexpected(CallError(BindingInternalError{BindingInternalError::Kind::unexpectedCallError, {}}));
            }
            // The handler returns either the decoded FfiError or the reason decoding failed; both
            // leave here as a failed call.
            auto error = handler(status.error_buf);
            if (!error) return ve_core::unexpected(CallError(std::move(error.error())));
            return ve_core::unexpected(CallError(std::move(*error)));
        }
        case 2: {
            // The message is kept even when it is not valid UTF-8.
            OwnedBuffer owner(status.error_buf);
            auto bytes = owner.view();
            std::string message = ve_core::utf8::lossy(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (message.empty()) message = default_engine_panic_text;
            return ve_core::unexpected(CallError(BindingInternalError::engine_panic(std::move(message))));
        }
        case 3:
            // This case has no return: fatal_stop ends the process, so control does not run on
            // into the default case.
            fatal_stop("Cancellation not supported yet");
        default:
            // An undefined code says nothing about the error buffer: leave it alone.
            return ve_core::unexpected(
                CallError(BindingInternalError{BindingInternalError::Kind::unexpectedCallStatusCode, {}}));
    }
}

}  // namespace kestrova::ve_ffi
