#pragma once
// A free JSON value: what a document holds when the engine keeps it unread.
// Objects are maps ordered byte-wise by key (written back sorted); a key
// repeated in one object keeps the later value; numbers keep their kind.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/json/error.hpp"
#include "ve_core/json/number.hpp"

namespace ve_core::json {

class Reader;
class Value;

using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Value() noexcept : v_(nullptr) {}
    Value(std::nullptr_t) noexcept : v_(nullptr) {}
    Value(bool b) noexcept : v_(b) {}
    Value(int v) noexcept : v_(Number::from_i64(v)) {}
    Value(long v) noexcept : v_(Number::from_i64(v)) {}
    Value(long long v) noexcept : v_(Number::from_i64(static_cast<std::int64_t>(v))) {}
    Value(unsigned v) noexcept : v_(Number::from_u64(v)) {}
    Value(unsigned long v) noexcept : v_(Number::from_u64(v)) {}
    Value(unsigned long long v) noexcept : v_(Number::from_u64(static_cast<std::uint64_t>(v))) {}
    Value(double v) noexcept : v_(Number::from_f64(v)) {}
    Value(Number n) noexcept : v_(n) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    // Out of line: inlined variant moves make g++ 12 report false
    // "maybe uninitialized" warnings in every caller.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept { return kind() == Kind::Number; }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Accessors of the held kind; asking for another kind is a bug and throws
    // InvariantViolation.
    bool as_bool() const;
    const Number& as_number() const;
    const std::string& as_string() const;
    std::string& as_string();
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // Member of an object, or nullptr (also when this is not an object).
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

// Reads one free value at the reader's position, within the nesting budget.
ve_core::expected<Value, Error> read_value(Reader& reader);

// Reads a whole document as a free value (only whitespace around it).
ve_core::expected<Value, Error> parse_value(std::string_view text);
ve_core::expected<Value, Error> parse_value(std::span<const std::uint8_t> bytes);

}  // namespace ve_core::json
