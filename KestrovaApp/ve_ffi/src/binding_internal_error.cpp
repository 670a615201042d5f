/*
 * Turns a binding failure into text in two forms: a sentence for people and a short stable name
 * for logs. Both switch over the same set of kinds, so a new kind needs a case in each. The kind
 * alone decides the text, except for an engine panic, whose stored message is returned as it is.
 */
#include "kestrova/ve_ffi/binding_internal_error.hpp"

namespace kestrova::ve_ffi {

BindingInternalError BindingInternalError::engine_panic(std::string message) {
    return BindingInternalError{Kind::enginePanic, std::move(message)};
}

std::string BindingInternalError::description() const {
    switch (kind) {
        case Kind::bufferOverflow: return "Reading the requested value would read past the end of the buffer";
        case Kind::incompleteData: return "The buffer still has data after lifting its containing value";
        case Kind::unexpectedOptionalTag: return "Unexpected optional tag; should be 0 or 1";
        case Kind::unexpectedEnumCase: return "Raw enum value doesn't match any cases";
        case Kind::unexpectedCallStatusCode: return "The engine returned an unexpected call status code";
        case Kind::unexpectedCallError: return "CALL_ERROR but no errorClass specified";
        case Kind::enginePanic: return message;
        case Kind::invalidUtf8: return "The buffer holds text that is not valid UTF-8";
    }
    // Reached only when `kind` holds a value that is none of the cases. The switch has no default,
    // which lets a compiler warn about a kind left out.
    return "Unknown binding error";
}

std::string_view kind_name(BindingInternalError::Kind kind) {
    using Kind = BindingInternalError::Kind;
    switch (kind) {
        case Kind::bufferOverflow: return "bufferOverflow";
        case Kind::incompleteData: return "incompleteData";
        case Kind::unexpectedOptionalTag: return "unexpectedOptionalTag";
        case Kind::unexpectedEnumCase: return "unexpectedEnumCase";
        case Kind::unexpectedCallStatusCode: return "unexpectedCallStatusCode";
        case Kind::unexpectedCallError: return "unexpectedCallError";
        case Kind::enginePanic: return "enginePanic";
        case Kind::invalidUtf8: return "invalidUtf8";
    }
    return "unknown";
}

}  // namespace kestrova::ve_ffi
