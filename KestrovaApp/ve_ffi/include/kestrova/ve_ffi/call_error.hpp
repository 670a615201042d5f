#pragma once
// What a failing engine call gives its caller: the engine's FfiError, or an error
// of the bindings themselves.
#include <string>
#include <variant>

#include "kestrova/ve_ffi/binding_internal_error.hpp"
#include "kestrova/ve_ffi/ffi_error.hpp"

namespace kestrova::ve_ffi {

class CallError {
public:
    CallError(FfiError error) : error_(std::move(error)) {}
    CallError(BindingInternalError error) : error_(std::move(error)) {}

    bool is_ffi_error() const { return std::holds_alternative<FfiError>(error_); }
    const FfiError* ffi_error() const { return std::get_if<FfiError>(&error_); }
    const BindingInternalError* internal_error() const { return std::get_if<BindingInternalError>(&error_); }

    // FfiError's description, or the internal error's.
    std::string description() const;
    // FfiError's localized description, or the internal error's description.
    std::string localized_description() const;
    // The words to show a person: the engine's own message (empty messages give the
    // description), or the internal error's description.
    std::string message() const;

    friend bool operator==(const CallError&, const CallError&) = default;

private:
    std::variant<FfiError, BindingInternalError> error_;
};

}  // namespace kestrova::ve_ffi
