#pragma once
// Why a tool's arguments could not be read. The text goes back to the chat
// model word for word, so it is part of the behaviour.
#include <ostream>
#include <string>

#include "ve_core/json/error.hpp"

namespace ve_tools {

enum class ToolParamsErrorKind {
    InvalidType,     // "invalid type: {found}, expected {what}"
    InvalidValue,    // "invalid value: {found}, expected {what}"
    InvalidLength,   // "invalid length {n}, expected {what}"
    MissingField,    // "missing field `{key}`"
    DuplicateField,  // "duplicate field `{key}`"
    UnknownVariant,  // "unknown variant `{word}`, expected {words}"
};

struct ToolParamsError {
    ToolParamsErrorKind kind = ToolParamsErrorKind::InvalidType;
    std::string message;

    const std::string& text() const noexcept { return message; }

    friend bool operator==(const ToolParamsError&, const ToolParamsError&) = default;
    friend std::ostream& operator<<(std::ostream& os, const ToolParamsError& e) { return os << e.message; }
};

// The error of a failed read from a parsed value (which carries no position),
// its kind taken from the fixed opening of its text.
ToolParamsError tool_params_error(const ve_core::json::Error& e);

}  // namespace ve_tools
