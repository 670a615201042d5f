/*
 * Common steps around a C entry point: logging the call, lifting its arguments and writing a
 * failure into the caller's CallStatus. Code 1 carries a lowered FfiError, code 2 a plain message
 * for a failed conversion or a panic. The reporting functions are noexcept and accept a null
 * status.
 */
#include "ve_ffi/entry_path.hpp"

#include <fmt/format.h>

#include <string>

#include "ve_core/debug_string.hpp"
#include "ve_core/log.hpp"

namespace ve_ffi {

// The logger is looked up once, on the first call, and the reference reused.
spdlog::logger& ffi_logger() {
    static spdlog::logger& logger = ve_core::log::logger("ve_ffi");
    return logger;
}

namespace entry_detail {
namespace {

void set_status(CallStatus* status, std::int8_t code, std::string_view message) noexcept {
    if (status == nullptr) return;
    ByteBuffer error{};
    try {
        error = copy_to_buffer(message);
    } catch (...) {
        // Out of memory: the code alone still reports the failure.
    }
    status->code = code;
    status->error_buf = error;
}

}  // namespace

void log_call(const spdlog::source_loc& where, std::string_view op) {
    auto& logger = ffi_logger();
    if (logger.should_log(spdlog::level::debug)) {
        logger.log(where, spdlog::level::debug, spdlog::string_view_t(op.data(), op.size()));
    }
}

void report_conversion_failure(CallStatus* status, std::string_view arg, const LiftError& error) noexcept {
    try {
        set_status(status, 2, fmt::format("Failed to convert arg '{}': {}", arg, error.text()));
    } catch (...) {
        // Formatting can throw too; the code is then still set, with an empty message.
        set_status(status, 2, {});
    }
}

void report_panic(CallStatus* status, std::string_view op, std::optional<std::string_view> text) noexcept {
    std::string_view message = text ? *text : std::string_view("Unknown panic!");
    try {
        ffi_logger().error("{} failed unexpectedly: {}", op, ve_core::debug_quote(message));
    } catch (...) {
        // The status below is what the caller relies on.
    }
    // The caller gets the raw message; only the log line has it quoted.
    set_status(status, 2, message);
}

void report_error(CallStatus* status, const FfiError& error) noexcept {
    if (status == nullptr) return;
    ByteBuffer bytes{};
    try {
        // The buffer has to outlive this call, since error_buf hands it to the caller.
        bytes = lower(error).release();
    } catch (...) {
    }
    status->code = 1;
    status->error_buf = bytes;
}

ve_core::expected<void, LiftError> lift_argument(ByteBuffer buf, Str& out) {
    // Tested before ReleaseOnExit is set up, so a malformed buffer is neither read nor released.
    if (!is_well_formed(buf)) return ve_core::unexpected(LiftError{LiftError::Kind::InvalidBuffer});
    ReleaseOnExit release{buf};
    std::string_view text = bytes_of(buf);
    if (auto bad = codec_detail::check_utf8(text)) return ve_core::unexpected(*bad);
    // Names and paths reach the system as C strings, which would end at the NUL.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        // The error carries the byte offset of the first NUL: 2 for "ab\0c".
        return ve_core::unexpected(LiftError{LiftError::Kind::NulByte, nul});
    }
    // text only views buf, which is released on return, so the bytes are copied out here.
    out.assign(text);
    return {};
}

ve_core::expected<void, LiftError> lift_argument(std::int8_t raw, Bool& out) {
    // Any other byte, such as 2 or -1, is an error and leaves out unchanged.
    if (raw != 0 && raw != 1) return ve_core::unexpected(LiftError{LiftError::Kind::UnexpectedBoolByte});
    out = raw == 1;
    return {};
}

}  // namespace entry_detail
}  // namespace ve_ffi
