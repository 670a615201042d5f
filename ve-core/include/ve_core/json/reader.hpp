#pragma once
// A streaming pull reader over JSON bytes. Byte input and text input are the
// same thing here: strings are checked for UTF-8 either way. The reader keeps a
// byte offset only; line and column are worked out when an error is made.
//
// Containers are read by the caller:
//
//   if (auto r = reader.begin_array("a sequence"); !r) return error;
//   bool first = true;
//   for (;;) {
//       auto more = reader.next_element(first);   // handles "," and its errors
//       if (!more) return error;
//       if (!*more) break;
//       ... read one element ...
//   }
//   reader.end_array();
//
// Objects go the same way with begin_object / next_key / expect_colon /
// end_object. Arrays and objects entered through begin_* spend the nesting
// budget (127 levels read, the 128th fails); skip_value() spends none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_core/json/error.hpp"
#include "ve_core/json/number.hpp"
#include "ve_core/json/source.hpp"
#include "ve_core/json/string_scan.hpp"
#include "ve_core/json/timestamp.hpp"
#include "ve_core/json/unexpected.hpp"

namespace ve_core::json {

class Reader final : public Source {
public:
    static constexpr int nesting_budget = 128;

    explicit Reader(std::string_view input) noexcept : data_(input.data()), size_(input.size()) {}
    explicit Reader(std::span<const std::uint8_t> input) noexcept
        : data_(reinterpret_cast<const char*>(input.data())), size_(input.size()) {}
    explicit Reader(std::span<const std::byte> input) noexcept
        : data_(reinterpret_cast<const char*>(input.data())), size_(input.size()) {}

    // --- position and errors -------------------------------------------------
    std::size_t offset() const noexcept { return pos_; }
    bool at_end() const noexcept { return pos_ >= size_; }
    std::size_t remaining() const noexcept { return size_ - pos_; }
    // Skips whitespace and returns the next byte, or -1 at the end.
    int peek() override {
        // Compact text has no whitespace between tokens: one test then.
        if (pos_ < size_) {
            const auto b = static_cast<unsigned char>(data_[pos_]);
            if (b > ' ') return b;
        }
        return peek_past_whitespace();
    }
    // An error positioned at the byte `index` (or at the end of the input when
    // `index` is past it).
    Error error_at(std::size_t index, std::string_view message, ErrorKind kind = ErrorKind::Syntax) const;
    Error data_error_at(std::size_t index, std::string message) const {
        return error_at(index, message, ErrorKind::Data);
    }
    // At the next unread byte (the end of the input when there is none).
    Error error_here(std::string_view message, ErrorKind kind = ErrorKind::Syntax) override {
        return error_at(pos_, message, kind);
    }
    Error error_at_last_value(std::string message) override { return data_error_at(last_end_, std::move(message)); }
    Error error_at_last_key(std::string message) override { return data_error_at(last_key_end_, std::move(message)); }
    Error error_at_previous(std::string message) override {
        return data_error_at(pos_ == 0 ? 0 : pos_ - 1, std::move(message));
    }
    // Offset of the last byte of the most recently read scalar value (its
    // closing quote, last digit, last letter). Data errors on scalars point here.
    std::size_t last_value_end() const noexcept { return last_end_; }

    // --- whole documents -------------------------------------------------------
    // After the one value: only whitespace may follow ("trailing characters").
    Result<void> finish();

    // --- scalars -----------------------------------------------------------
    // "Is the next value null?": consumes a strict `null` and returns true;
    // returns false and consumes nothing for any other value (or the end).
    Result<bool> read_null() override {
        if (literal_follows("null")) return true;
        return read_null_slow();
    }
    Result<bool> read_bool(std::string_view expected = "a boolean") override {
        if (literal_follows("true")) return true;
        if (literal_follows("false")) return false;
        return read_bool_slow(expected);
    }
    Result<std::string> read_string(std::string_view expected = "a string");
    // The decoded string: a view of the input when it has no escapes, otherwise
    // of `scratch`. Valid until the next read.
    Result<std::string_view> read_string_view(std::string& scratch, std::string_view expected = "a string") override {
        if (pos_ < size_ && data_[pos_] == '"') {
            const std::size_t end = detail::plain_string_end(data_, pos_ + 1, size_);
            if (end < size_) {
                const std::string_view text(data_ + pos_ + 1, end - pos_ - 1);
                last_end_ = end;
                pos_ = end + 1;
                return text;
            }
        }
        return read_string_view_slow(scratch, expected);
    }
    // A file path: a string, named "path string" in errors.
    Result<std::string> read_path(std::string_view expected = "path string") { return read_string(expected); }
    Result<Number> read_number(std::string_view expected) override;
    Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected) override;
    Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected) override;
    Result<std::uint8_t> read_u8(std::string_view expected = "u8");
    Result<std::uint16_t> read_u16(std::string_view expected = "u16");
    Result<std::uint32_t> read_u32(std::string_view expected = "u32");
    Result<std::uint64_t> read_u64(std::string_view expected = "u64");
    Result<std::uint64_t> read_usize(std::string_view expected = "usize") { return read_u64(expected); }
    Result<std::int32_t> read_i32(std::string_view expected = "i32");
    Result<std::int64_t> read_i64(std::string_view expected = "i64");
    // Digit by digit, without fraction or exponent: reading stops before a "."
    // or "e", which the enclosing container then refuses.
    Result<__int128> read_i128() override;
    Result<double> read_f64(std::string_view expected = "f64") override;
    // An integer becomes the nearest 32-bit float of its exact value; a number
    // with a fraction or exponent goes through the 64-bit value. Beyond the
    // 32-bit range: an infinity with the number's sign.
    Result<float> read_f32(std::string_view expected = "f32") override;
    Result<Timestamp> read_timestamp(std::string_view expected = "an RFC 3339 formatted date and time string");

    // --- containers ----------------------------------------------------------
    // Enters an array (or fails with the invalid-type text against `expected`).
    Result<void> begin_array(std::string_view expected) override {
        if (opens('[')) return {};
        return begin_array_slow(expected);
    }
    // Whether another element follows; consumes the separating comma.
    Result<bool> next_element(bool& first) override {
        if (size_ - pos_ >= 2) {
            const auto c = static_cast<unsigned char>(data_[pos_]);
            if (c == ']') return false;
            if (first) {
                if (c > ' ') {
                    first = false;
                    return true;
                }
            } else if (c == ',') {
                const auto d = static_cast<unsigned char>(data_[pos_ + 1]);
                if (d > ' ' && d != ']') {
                    ++pos_;
                    return true;
                }
            }
        }
        return next_element_slow(first);
    }
    // Leaves the array: "]" must come next ("trailing characters" for a surplus
    // element, "trailing comma" for a lone comma before the bracket).
    Result<void> end_array() override {
        if (closes(']')) return {};
        return end_array_slow();
    }

    Result<void> begin_object(std::string_view expected) override {
        if (opens('{')) return {};
        return begin_object_slow(expected);
    }
    // The next key (decoded; a view of the input or of `scratch`), or nothing at
    // the closing brace (which end_object consumes). The colon is not read yet.
    Result<std::optional<std::string_view>> next_key(bool& first, std::string& scratch) override {
        if (size_ - pos_ >= 2) {
            const char c = data_[pos_];
            if (c == '}') return std::optional<std::string_view>();
            const bool at_key = first ? c == '"' : c == ',' && data_[pos_ + 1] == '"';
            if (at_key) {
                if (!first) ++pos_;
                first = false;
                auto key = read_string_view(scratch);
                if (!key) return ve_core::unexpected(std::move(key.error()));
                last_key_end_ = last_end_;
                return std::optional<std::string_view>(*key);
            }
        }
        return next_key_slow(first, scratch);
    }
    // Offset of the closing quote of the key last returned by next_key.
    std::size_t last_key_end() const noexcept { return last_key_end_; }
    Result<void> expect_colon() override {
        if (pos_ < size_ && data_[pos_] == ':') {
            ++pos_;
            return {};
        }
        return expect_colon_slow();
    }
    Result<void> end_object() override {
        if (closes('}')) return {};
        return end_object_slow();
    }

    // --- skipping and describing -------------------------------------------
    // Reads one whole value for syntax only and drops it: iterative, without the
    // nesting budget, strings not checked for UTF-8.
    Result<void> skip_value() override;
    // The invalid-type error for the value at the current position against
    // `expected`. Scalars are read (their own syntax errors win) and the error
    // points at their last byte; arrays and objects at their opening bracket.
    Error invalid_type(std::string_view expected) override;
    // Reads the next value far enough to describe it (scalars are consumed;
    // arrays and objects are not). Sets last_value_end().
    Result<Unexpected> describe_next();

    // Inside an array just begun: its element count when the array closes
    // within the look-ahead window, else the count seen so far (a lower
    // bound). Lists of small records then take one allocation instead of
    // growing (which fragments the heap on replies of millions of small lists).
    std::size_t element_count_hint() override;

    // The whole next value as a free value, read straight from the text.
    Result<void> read_free_value(Value& out) override;

    // Remaining nesting budget (for readers that enter levels themselves).
    int budget() const noexcept { return budget_; }
    Result<void> enter_level(std::size_t bracket_offset);
    void leave_level() noexcept { ++budget_; }

private:
    struct NumberText {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool negative = false;
        bool integer = true;  // no fraction, no exponent
        // The first 19 significant digits and the power of ten that scales
        // them; `truncated` when more digits followed.
        std::uint64_t mantissa = 0;
        int digits = 0;
        int exponent = 0;
        bool truncated = false;
    };
    void skip_ws() noexcept;
    int peek_past_whitespace() noexcept;

    // The calls above read the forms compact text is made of inline and leave
    // everything else (whitespace, escapes, errors) to these, which see the
    // reader exactly as the inline part found it.
    bool literal_follows(std::string_view word) noexcept {
        if (size_ - pos_ < word.size() || std::memcmp(data_ + pos_, word.data(), word.size()) != 0) return false;
        pos_ += word.size();
        last_end_ = pos_ - 1;
        return true;
    }
    bool opens(char bracket) noexcept {
        if (pos_ >= size_ || data_[pos_] != bracket || budget_ <= 1) return false;
        --budget_;
        ++pos_;
        return true;
    }
    bool closes(char bracket) noexcept {
        if (pos_ >= size_ || data_[pos_] != bracket) return false;
        ++pos_;
        leave_level();
        return true;
    }
    Result<bool> read_null_slow();
    Result<bool> read_bool_slow(std::string_view expected);
    Result<std::string_view> read_string_view_slow(std::string& scratch, std::string_view expected);
    Result<void> begin_array_slow(std::string_view expected);
    Result<bool> next_element_slow(bool& first);
    Result<void> end_array_slow();
    Result<void> begin_object_slow(std::string_view expected);
    Result<std::optional<std::string_view>> next_key_slow(bool& first, std::string& scratch);
    Result<void> expect_colon_slow();
    Result<void> end_object_slow();
    Result<void> parse_literal(std::string_view rest_after_first);
    Result<NumberText> scan_number();
    // The common plain forms of scan_number in one pass; false leaves the
    // number (whose digits start at `digits`) to the general scan.
    bool scan_plain_number(const char* digits, NumberText& t) noexcept;
    Result<Number> convert_number(const NumberText& t);
    Result<void> scan_string(std::string* out, bool check_utf8, bool& escaped);
    Result<void> skip_string();

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t last_end_ = 0;
    std::size_t last_key_end_ = 0;
    int budget_ = nesting_budget;
};

// Reads one whole document with `read` (a callable taking Reader& and
// returning Result<T>): the value, then only whitespace.
template <class F>
auto read_document(std::string_view input, F&& read) -> decltype(read(std::declval<Reader&>())) {
    Reader reader(input);
    auto value = read(reader);
    if (!value.has_value()) return value;
    if (auto done = reader.finish(); !done.has_value()) return ve_core::unexpected(done.error());
    return value;
}

}  // namespace ve_core::json
