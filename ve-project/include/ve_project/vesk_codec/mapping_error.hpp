#pragma once
// The failure value of the model-to-document mapping, the session's document and
// file steps and the branch mirror: one message and nothing else. Texts come from
// the table in messages.hpp; an inner error is printed into the text and dropped.
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ve_core/expected.hpp"

namespace vesk {
class VeskError;
class VeskEncodeError;
}  // namespace vesk

namespace ve_project::vesk_codec {

struct MappingError {
    std::string message;

    friend bool operator==(const MappingError&, const MappingError&) = default;
    friend std::ostream& operator<<(std::ostream& os, const MappingError& e) { return os << e.message; }
};

template <class T>
using MappingResult = ve_core::expected<T, MappingError>;

// A template of the table filled left to right; placeholders go in as they are.
template <class... Args>
MappingError mapping_error(fmt::format_string<Args...> text, Args&&... args) {
    return MappingError{fmt::format(text, std::forward<Args>(args)...)};
}

template <class... Args>
ve_core::unexpected<MappingError> mapping_failure(fmt::format_string<Args...> text, Args&&... args) {
    return ve_core::unexpected<MappingError>(mapping_error(text, std::forward<Args>(args)...));
}

// How an inner error reads inside a text: engine errors in their diagnostic form,
// operating-system errors as "{} (os error {})".
std::string inner_text(const vesk::VeskError& e);
std::string inner_text(const vesk::VeskEncodeError& e);
std::string inner_text(const std::error_code& e);

}  // namespace ve_project::vesk_codec
