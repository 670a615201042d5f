#pragma once
// What record readers read from: JSON text today, other kinds of input later.
// A source hands out one value at a time and makes positioned errors; record
// readers never look at bytes themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_core/json/error.hpp"
#include "ve_core/json/number.hpp"

namespace ve_core::json {

template <class T>
using Result = ve_core::expected<T, Error>;

class Source {
public:
    virtual ~Source() = default;

    // The first byte of the next value ('{', '[', '"', 'n', 't', 'f', '-',
    // a digit, or another byte that begins no value), or -1 at the end.
    virtual int peek() = 0;

    virtual Result<bool> read_null() = 0;
    virtual Result<bool> read_bool(std::string_view expected) = 0;
    virtual Result<std::string_view> read_string_view(std::string& scratch, std::string_view expected) = 0;
    virtual Result<Number> read_number(std::string_view expected) = 0;
    virtual Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected) = 0;
    virtual Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected) = 0;
    virtual Result<__int128> read_i128() = 0;
    virtual Result<double> read_f64(std::string_view expected) = 0;
    virtual Result<float> read_f32(std::string_view expected) = 0;

    virtual Result<void> begin_array(std::string_view expected) = 0;
    virtual Result<bool> next_element(bool& first) = 0;
    virtual Result<void> end_array() = 0;
    virtual Result<void> begin_object(std::string_view expected) = 0;
    virtual Result<std::optional<std::string_view>> next_key(bool& first, std::string& scratch) = 0;
    virtual Result<void> expect_colon() = 0;
    virtual Result<void> end_object() = 0;

    virtual Result<void> skip_value() = 0;

    // The invalid-type error for the next value against `expected`.
    virtual Error invalid_type(std::string_view expected) = 0;
    // At the next unread place (closing brackets: missing fields, short arrays).
    virtual Error error_here(std::string_view message, ErrorKind kind) = 0;
    // At the last byte of the scalar just read (its closing quote, last digit).
    virtual Error error_at_last_value(std::string message) = 0;
    // At the closing quote of the key just read.
    virtual Error error_at_last_key(std::string message) = 0;
    // At the last byte consumed (the end of a value just skipped).
    virtual Error error_at_previous(std::string message) = 0;
};

}  // namespace ve_core::json
