#pragma once
// VeskValue: the engine's plain value. Byte strings, texts, lists and maps sit behind
// shared immutable allocations, so a copy costs one atomic increment and equality
// first asks whether two values share one allocation.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Two words. The first holds the kind and, for a normal container id, its type and
// counter; the second holds the plain payload (bool, double, i64, the id's peer) or
// the one pointer of a shared payload. A normal container id is thus held in place;
// a root id carries a name and stays behind its own count.
class VeskValue {
public:
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };

    VeskValue() noexcept { p_.bits = 0; }
    VeskValue(Null) noexcept : VeskValue() {}  // NOLINT
    VeskValue(bool b) noexcept : kind_(ValueKind::Bool) {  // NOLINT
        p_.bits = 0;  // the unused bytes copy as zeros
        p_.b = b;
    }
    VeskValue(double d) noexcept : kind_(ValueKind::Double) { p_.d = d; }      // NOLINT
    VeskValue(std::int64_t i) noexcept : kind_(ValueKind::I64) { p_.i = i; }  // NOLINT
    VeskValue(int i) noexcept : VeskValue(static_cast<std::int64_t>(i)) {}     // NOLINT
    VeskValue(VeskBinaryValue b) noexcept : kind_(ValueKind::Binary) {         // NOLINT
        std::construct_at(&p_.binary, std::move(b));
    }
    VeskValue(VeskStringValue s) noexcept : kind_(ValueKind::String) {  // NOLINT
        std::construct_at(&p_.string, std::move(s));
    }
    VeskValue(VeskListValue l) noexcept : kind_(ValueKind::List) {  // NOLINT
        std::construct_at(&p_.list, std::move(l));
    }
    VeskValue(VeskMapValue m) noexcept : kind_(ValueKind::Map) {  // NOLINT
        std::construct_at(&p_.map, std::move(m));
    }
    // A normal id allocates nothing; a root id allocates its shared copy.
    VeskValue(ContainerID c) : kind_(ValueKind::Container) {  // NOLINT
        if (c.is_normal()) {
            inline_id_ = true;
            id_type_ = c.get_type();
            id_counter_ = c.counter();
            p_.peer = c.peer();
        } else {
            std::construct_at(&p_.root, Rc<ContainerID>::make(std::move(c)));
        }
    }
    VeskValue(const char*) = delete;  // say string() or binary(): a bare literal is ambiguous

    VeskValue(const VeskValue& other) noexcept
        : kind_(other.kind_), inline_id_(other.inline_id_), id_type_(other.id_type_), id_counter_(other.id_counter_) {
        if (other.holds_shared()) {
            copy_shared(other);
        } else {
            copy_plain(other);
        }
    }
    // A moved-from value that held a shared payload is Null; a plain one keeps its value.
    VeskValue(VeskValue&& other) noexcept
        : kind_(other.kind_), inline_id_(other.inline_id_), id_type_(other.id_type_), id_counter_(other.id_counter_) {
        if (other.holds_shared()) {
            move_shared(other);
        } else {
            copy_plain(other);
        }
    }
    VeskValue& operator=(const VeskValue& other) noexcept {
        if (this != &other) {
            // Copy first: other may live inside this value's own payload.
            VeskValue copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    VeskValue& operator=(VeskValue&& other) noexcept {
        if (this != &other) {
            this->~VeskValue();
            std::construct_at(this, std::move(other));
        }
        return *this;
    }
    ~VeskValue() {
        if (holds_shared()) destroy_shared();
    }

    static VeskValue string(std::string text) { return VeskStringValue{Rc<std::string>::make(std::move(text))}; }
    static VeskValue binary(ByteVec bytes) { return VeskBinaryValue{Rc<ByteVec>::make(std::move(bytes))}; }
    static VeskValue list(VeskValueList items) { return VeskListValue{Rc<VeskValueList>::make(std::move(items))}; }
    static VeskValue map(VeskValueMap entries) { return VeskMapValue::from_map(std::move(entries)); }

    ValueKind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == ValueKind::Null; }
    bool is_container() const noexcept { return kind_ == ValueKind::Container; }

    const bool* as_bool() const noexcept { return kind_ == ValueKind::Bool ? &p_.b : nullptr; }
    const double* as_double() const noexcept { return kind_ == ValueKind::Double ? &p_.d : nullptr; }
    const std::int64_t* as_i64() const noexcept { return kind_ == ValueKind::I64 ? &p_.i : nullptr; }
    const VeskBinaryValue* as_binary() const noexcept { return kind_ == ValueKind::Binary ? &p_.binary : nullptr; }
    const VeskStringValue* as_string() const noexcept { return kind_ == ValueKind::String ? &p_.string : nullptr; }
    const VeskListValue* as_list() const noexcept { return kind_ == ValueKind::List ? &p_.list : nullptr; }
    const VeskMapValue* as_map() const noexcept { return kind_ == ValueKind::Map ? &p_.map : nullptr; }
    // A copy of the id: a normal id has no object of its own to point at.
    std::optional<ContainerID> as_container() const noexcept {
        if (kind_ != ValueKind::Container) return std::nullopt;
        if (inline_id_) return ContainerID::normal(p_.peer, id_counter_, id_type_);
        return *p_.root;
    }

    // vesk_value_eq: NaN ≠ NaN, 0.0 = −0.0, no cross-variant equality.
    friend bool operator==(const VeskValue& a, const VeskValue& b);

private:
    friend bool vesk_value_eq(const VeskValue& a, const VeskValue& b);

    union Payload {
        Payload() noexcept {}
        ~Payload() {}
        std::uint64_t bits;
        bool b;
        double d;
        std::int64_t i;
        PeerID peer;
        VeskBinaryValue binary;
        VeskStringValue string;
        VeskListValue list;
        VeskMapValue map;
        Rc<ContainerID> root;
    };

    // A variant holding a value or something else destroys the other alternative on a
    // path g++ cannot rule out, and flags this read there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    bool holds_shared() const noexcept { return kind_ >= ValueKind::Binary && !inline_id_; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // The plain payloads are all scalars of at most eight bytes: one copy of the word
    // starts whichever of them the other value holds.
    void copy_plain(const VeskValue& other) noexcept {
        std::memcpy(static_cast<void*>(&p_), static_cast<const void*>(&other.p_), sizeof(p_));
    }
    // Each shared payload is one counted pointer, so every arm below compiles to the
    // same few instructions.
    void copy_shared(const VeskValue& other) noexcept {
        switch (kind_) {
            case ValueKind::Binary: std::construct_at(&p_.binary, other.p_.binary); return;
            case ValueKind::String: std::construct_at(&p_.string, other.p_.string); return;
            case ValueKind::List: std::construct_at(&p_.list, other.p_.list); return;
            case ValueKind::Map: std::construct_at(&p_.map, other.p_.map); return;
            default: std::construct_at(&p_.root, other.p_.root); return;
        }
    }
    // Leaves other Null; what it held was only the pointer just taken.
    void move_shared(VeskValue& other) noexcept {
        switch (kind_) {
            case ValueKind::Binary: std::construct_at(&p_.binary, std::move(other.p_.binary)); break;
            case ValueKind::String: std::construct_at(&p_.string, std::move(other.p_.string)); break;
            case ValueKind::List: std::construct_at(&p_.list, std::move(other.p_.list)); break;
            case ValueKind::Map: std::construct_at(&p_.map, std::move(other.p_.map)); break;
            default: std::construct_at(&p_.root, std::move(other.p_.root)); break;
        }
        other.kind_ = ValueKind::Null;
    }
    void destroy_shared() noexcept;

    ValueKind kind_ = ValueKind::Null;
    bool inline_id_ = false;                      // a normal container id, held in place
    ContainerType id_type_ = ContainerType::Map;  // of an id held in place
    Counter id_counter_ = 0;                      // of an id held in place
    Payload p_;
};

static_assert(sizeof(VeskValue) == 16, "a value is two words: lists of values must not grow");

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
