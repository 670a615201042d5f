#pragma once
// The one failure type of the JSON layer: a message and, for failures found
// while parsing, the line and column where reading stopped. These texts are
// read by users and by other programs' logs; they never change.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace ve_core::json {

enum class ErrorKind {
    Syntax,  // the text is not JSON
    Eof,     // the text ends too early
    Data,    // well-formed JSON of the wrong kind or range for its field
    Write,   // a value that cannot be written
};

class Error {
public:
    Error() = default;
    Error(ErrorKind kind, std::string message, std::size_t line = 0, std::size_t column = 0)
        : kind_(kind), message_(std::move(message)), line_(line), column_(column) {}

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // 1-based; 0 when the failure has no position.
    std::size_t line() const noexcept { return line_; }
    // Bytes from the start of the line up to and including the faulty character.
    std::size_t column() const noexcept { return column_; }
    bool has_position() const noexcept { return line_ != 0; }

    // "{message} at line {line} column {column}", or the message alone.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.text(); }

private:
    ErrorKind kind_ = ErrorKind::Syntax;
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

// Messages of the reader, fixed texts.
namespace msg {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";
inline constexpr std::string_view path_not_utf8 = "path contains invalid UTF-8 characters";
inline constexpr std::string_view string_not_utf8 = "string contains invalid UTF-8 characters";
}  // namespace msg

}  // namespace ve_core::json
