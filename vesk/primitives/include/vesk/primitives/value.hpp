#pragma once
// VeskValue: the engine's plain value. Byte strings, texts, lists and maps sit behind
// shared immutable allocations, so a copy costs one atomic increment and equality
// first asks whether two values share one allocation.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_type.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/hash.hpp"
#include "vesk/primitives/rc.hpp"

namespace vesk {

class VeskValue;

using VeskValueList = std::vector<VeskValue>;
// Map keys are plain owned texts; the map's entry order is not part of the value.
using VeskValueMap = std::unordered_map<std::string, VeskValue, StringHash, std::equal_to<>>;

// The shared payloads. Each is one allocation with its count; never changed while shared.
struct VeskBinaryValue {
    Rc<ByteVec> data;
};
struct VeskStringValue {
    Rc<std::string> data;
};
struct VeskListValue {
    Rc<VeskValueList> data;
};
struct VeskMapValue {
    Rc<VeskValueMap> data;
    // Moves a map into a new shared allocation with count 1.
    static VeskMapValue from_map(VeskValueMap map);
};

// C++-side discriminant only; never written to bytes (each wire form has its own tags).
enum class ValueKind : std::uint8_t { Null, Bool, Double, I64, Binary, String, List, Map, Container };

class VeskValue {
public:
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };

    VeskValue() noexcept : v_(Null{}) {}
    VeskValue(Null) noexcept : v_(Null{}) {}  // NOLINT
    VeskValue(bool b) noexcept : v_(b) {}     // NOLINT
    VeskValue(double d) noexcept : v_(d) {}   // NOLINT
    VeskValue(std::int64_t i) noexcept : v_(i) {}  // NOLINT
    VeskValue(int i) noexcept : v_(static_cast<std::int64_t>(i)) {}  // NOLINT
    VeskValue(VeskBinaryValue b) noexcept : v_(std::move(b)) {}  // NOLINT
    VeskValue(VeskStringValue s) noexcept : v_(std::move(s)) {}  // NOLINT
    VeskValue(VeskListValue l) noexcept : v_(std::move(l)) {}    // NOLINT
    VeskValue(VeskMapValue m) noexcept : v_(std::move(m)) {}     // NOLINT
    VeskValue(ContainerID c) : v_(Rc<ContainerID>::make(std::move(c))) {}  // NOLINT
    VeskValue(const char*) = delete;  // say string() or binary(): a bare literal is ambiguous

    static VeskValue string(std::string text) { return VeskStringValue{Rc<std::string>::make(std::move(text))}; }
    static VeskValue binary(ByteVec bytes) { return VeskBinaryValue{Rc<ByteVec>::make(std::move(bytes))}; }
    static VeskValue list(VeskValueList items) { return VeskListValue{Rc<VeskValueList>::make(std::move(items))}; }
    static VeskValue map(VeskValueMap entries) { return VeskMapValue::from_map(std::move(entries)); }

    ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
    bool is_null() const noexcept { return kind() == ValueKind::Null; }

    const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
    const double* as_double() const noexcept { return std::get_if<double>(&v_); }
    const std::int64_t* as_i64() const noexcept { return std::get_if<std::int64_t>(&v_); }
    const VeskBinaryValue* as_binary() const noexcept { return std::get_if<VeskBinaryValue>(&v_); }
    const VeskStringValue* as_string() const noexcept { return std::get_if<VeskStringValue>(&v_); }
    const VeskListValue* as_list() const noexcept { return std::get_if<VeskListValue>(&v_); }
    const VeskMapValue* as_map() const noexcept { return std::get_if<VeskMapValue>(&v_); }
    const ContainerID* as_container() const noexcept {
        const auto* c = std::get_if<Rc<ContainerID>>(&v_);
        return c != nullptr ? c->get() : nullptr;
    }

    // vesk_value_eq: NaN ≠ NaN, 0.0 = −0.0, no cross-variant equality.
    friend bool operator==(const VeskValue& a, const VeskValue& b);

private:
    // The id sits behind its own count so that every value is two words.
    std::variant<Null, bool, double, std::int64_t, VeskBinaryValue, VeskStringValue, VeskListValue, VeskMapValue,
                 Rc<ContainerID>>
        v_;
};

bool vesk_value_eq(const VeskValue& a, const VeskValue& b);
// Each element copied (shared payloads take one more reference), in order.
VeskValueList vesk_value_slice_clone(std::span<const VeskValue> values);
// The vector itself when this is the only holder (no copy), else a copy; the holder's
// reference is released either way.
VeskValueList vesk_list_value_take(VeskListValue&& value);
std::string vesk_string_value_take(VeskStringValue&& value);

// The value of a container that has no state yet: Text "", Map {}, List, MovableList
// and Tree [], Counter 0.0. Unknown kinds have none (a fatal stop).
VeskValue container_type_default_value(ContainerType type);

// A diagnostic form: Null, Bool(true), Double(1.5), I64(3), Binary([1, 2]),
// String("a"), List([...]), Map({"a": I64(1)}) with keys in byte order,
// Container(Root("a" Map)).
std::string debug_string(const VeskValue& value);
inline std::string to_string(const VeskValue& value) { return debug_string(value); }

}  // namespace vesk

VESK_FORMATTER(vesk::VeskValue);
