#pragma once
// The engine's error, as the application holds it: the variant and the engine's
// message, with the two texts callers show or search.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrova::ve_ffi {

struct FfiError {
    enum class Kind : std::int32_t {
        Io = 1,     // the operation's work failed: files, services, sign-in
        Parse = 2,  // an input the engine cannot decode
    };

    Kind kind = Kind::Io;
    std::string message;

    static FfiError Io(std::string message) { return FfiError{Kind::Io, std::move(message)}; }
    static FfiError Parse(std::string message) { return FfiError{Kind::Parse, std::move(message)}; }

    // Io("disk \"full\""): the variant and the message quoted, with quotes,
    // backslashes and control characters escaped by a backslash.
    std::string description() const;
    // KestrovaApp.FfiError.Io("disk \"full\"")
    std::string localized_description() const;

    // Same variant and canonically equivalent messages.
    friend bool operator==(const FfiError& a, const FfiError& b);
};

std::size_t hash_value(const FfiError& error);

}  // namespace kestrova::ve_ffi

template <>
struct std::hash<kestrova::ve_ffi::FfiError> {
    std::size_t operator()(const kestrova::ve_ffi::FfiError& e) const { return kestrova::ve_ffi::hash_value(e); }
};
