#pragma once
// The bindings' own error: what went wrong on the application's side of an engine
// call, apart from the engine's FfiError.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::ve_ffi {

struct BindingInternalError {
    enum class Kind : std::uint8_t {
        bufferOverflow,            // a read needs more bytes than remain
        incompleteData,            // bytes remain after a whole-buffer lift
        unexpectedOptionalTag,     // an option tag other than 0 or 1
        unexpectedEnumCase,        // an FfiError variant index other than 1 or 2
        unexpectedCallStatusCode,  // a status code other than 0, 1, 2 or 3
        unexpectedCallError,       // status 1 from an operation that declares no error
        enginePanic,               // status 2: `message` holds the engine's text
        invalidUtf8,               // text from the engine that is not valid UTF-8
    };

    Kind kind = Kind::bufferOverflow;
    std::string message;  // enginePanic only

    static BindingInternalError engine_panic(std::string message);

    // What a caller shows: fixed per kind, the message itself for enginePanic.
    std::string description() const;

    friend bool operator==(const BindingInternalError&, const BindingInternalError&) = default;
};

// The name of a kind as it appears in logs ("bufferOverflow").
std::string_view kind_name(BindingInternalError::Kind kind);

// The text of an engine failure that came without a message.
inline constexpr std::string_view default_engine_panic_text = "The engine failed without a message";

}  // namespace kestrova::ve_ffi
