/*
 * Gives a JSON reading error its ToolParamsErrorKind by comparing the start of the message with a
 * fixed list of openings, and passes the text on unchanged.
 */
#include "ve_tools/tool_params_error.hpp"

#include <string_view>

namespace ve_tools {

ToolParamsError tool_params_error(const ve_core::json::Error& e) {
    struct Opening {
        std::string_view text;
        ToolParamsErrorKind kind;
    };
    // The openings have to match the JSON messages exactly, down to spaces and backticks; a
    // reworded "missing field" message would fall through to InvalidType.
    static constexpr Opening openings[] = {
        {"invalid type: ", ToolParamsErrorKind::InvalidType},
        {"invalid value: ", ToolParamsErrorKind::InvalidValue},
        {"invalid length ", ToolParamsErrorKind::InvalidLength},
        {"missing field `", ToolParamsErrorKind::MissingField},
        {"duplicate field `", ToolParamsErrorKind::DuplicateField},
        {"unknown variant `", ToolParamsErrorKind::UnknownVariant},
    };
    const std::string_view text = e.message();
    for (const auto& o : openings) {
        if (text.starts_with(o.text)) return ToolParamsError{o.kind, e.message()};
    }
    // A parsed value leaves no other failure; keep the text whatever it is.
    return ToolParamsError{ToolParamsErrorKind::InvalidType, e.message()};
}

}  // namespace ve_tools
