#pragma once
// Records read from a parsed value instead of text. The source takes the
// value over: texts and free values move into the record. Its errors never
// carry a position, objects are visited in their key order (byte-wise), and
// it answers as a parsed value must where text would be judged by its bytes:
// surplus elements of an array are "fewer elements in array", and a unit
// enumeration is a string or an object with one null member.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/json/source.hpp"
#include "ve_core/json/unexpected.hpp"
#include "ve_core/json/value.hpp"

namespace ve_core::json {

// How a value is named in data-error texts ("integer `5`", "map", ...).
Unexpected describe_value(const Value& v);

class ValueSource final : public Source {
public:
    // Reads from `root`, which the caller gives up: values are moved out of it.
    explicit ValueSource(Value& root) noexcept : current_(&root) {}
    ValueSource(const ValueSource&) = delete;
    ValueSource& operator=(const ValueSource&) = delete;

    int peek() override;

    Result<bool> read_null() override;
    Result<bool> read_bool(std::string_view expected) override;
    Result<std::string_view> read_string_view(std::string& scratch, std::string_view expected) override;
    Result<Number> read_number(std::string_view expected) override;
    Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected) override;
    Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected) override;
    Result<__int128> read_i128() override;
    Result<double> read_f64(std::string_view expected) override;
    // An integer becomes the nearest 32-bit float of its exact value.
    Result<float> read_f32(std::string_view expected) override;

    Result<void> begin_array(std::string_view expected) override;
    Result<bool> next_element(bool& first) override;
    // Elements left unread fail: "invalid length {length}, expected fewer elements in array".
    Result<void> end_array() override;
    Result<void> begin_object(std::string_view expected) override;
    Result<std::optional<std::string_view>> next_key(bool& first, std::string& scratch) override;
    Result<void> expect_colon() override { return {}; }
    Result<void> end_object() override;

    Result<void> skip_value() override;

    Error invalid_type(std::string_view expected) override;
    Error error_here(std::string_view message, ErrorKind kind) override;
    Error error_at_last_value(std::string message) override;
    Error error_at_last_key(std::string message) override;
    Error error_at_previous(std::string message) override;

    Result<void> read_string_into(std::string& out, std::string_view expected) override;
    Result<void> read_free_value(Value& out) override;
    Result<std::size_t> read_variant(std::span<const std::string_view> names) override;
    std::size_t element_count_hint() override;

private:
    struct Frame {
        Array* array = nullptr;
        Object* object = nullptr;
        std::size_t index = 0;           // next element of an array
        Object::iterator next;           // next member of an object
    };
    Frame& top();
    void push(Frame f);
    void pop();
    Error type_error(std::string_view expected) const;

    Value* current_;  // the next value to read; nullptr once taken
    // Records nest three deep (record, list, pair); deeper values spill over.
    std::array<Frame, 6> frames_{};
    std::size_t depth_ = 0;
    std::vector<Frame> more_frames_;
};

}  // namespace ve_core::json
