/*
 * Forwards each request for text to whichever of the two errors is held, the engine's FfiError or
 * a BindingInternalError.
 */
#include "kestrova/ve_ffi/call_error.hpp"

namespace kestrova::ve_ffi {

std::string CallError::description() const {
    if (const auto* e = ffi_error()) return e->description();
    return std::get<BindingInternalError>(error_).description();
}

std::string CallError::localized_description() const {
    if (const auto* e = ffi_error()) return e->localized_description();
    return std::get<BindingInternalError>(error_).description();
}

std::string CallError::message() const {
    // An FfiError with an empty message falls back to its description, which still names the kind.
    if (const auto* e = ffi_error()) return e->message.empty() ? e->description() : e->message;
    return std::get<BindingInternalError>(error_).description();
}

}  // namespace kestrova::ve_ffi
