#pragma once
// A free JSON value: what a document holds when the engine keeps it unread.
// Objects are maps ordered byte-wise by key (written back sorted); a key
// repeated in one object keeps the later value; numbers keep their kind.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/json/error.hpp"
#include "ve_core/json/number.hpp"
#include "ve_core/json/string.hpp"

namespace ve_core::json {

class Reader;
class Source;
class Value;

using Array = std::vector<Value>;

// The members of an object: one contiguous vector kept sorted byte-wise by key,
// with the lookup and insertion calls of an ordered map. A parsed object costs
// one allocation for all its members instead of one per member. Unlike a
// node-based map, inserting can move the members: take references to members
// only after the last insertion.
class Object {
public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<std::string, Value>;
    using container_type = std::vector<value_type>;
    using iterator = container_type::iterator;
    using const_iterator = container_type::const_iterator;
    using size_type = std::size_t;

    Object() noexcept = default;
    // Members in any order; a repeated key keeps the later value.
    Object(std::initializer_list<value_type> members);

    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept;
    const_iterator cend() const noexcept;
    size_type size() const noexcept;
    bool empty() const noexcept;
    void clear() noexcept;
    void reserve(size_type n);

    // O(log n) by key.
    iterator lower_bound(std::string_view key);
    const_iterator lower_bound(std::string_view key) const;
    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const;
    size_type count(std::string_view key) const;
    // Throws std::out_of_range when the key is absent, like an ordered map.
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;

    Value& operator[](std::string_view key);
    // Adds the member when the key is absent; an existing member is kept.
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args);
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        return try_emplace(std::forward<K>(key), std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(value_type member);
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);

    iterator erase(const_iterator pos);
    size_type erase(std::string_view key);

    // Members in any order, a repeated key keeping its last value: for
    // builders that add many members at once (the reader), one sort in place
    // of a search per member.
    // Moves the members out of `members`.
    static Object from_unordered(std::span<value_type> members);

    // Defined after Value: a defaulted comparison here would compare members of a
    // type not yet complete, which not every compiler accepts.
    friend bool operator==(const Object& a, const Object& b);

private:
    container_type members_;
};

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
    Value(String s) noexcept : v_(std::move(s)) {}
    Value(const std::string& s) : v_(std::in_place_type<String>, std::string_view(s)) {}
    Value(std::string&& s) : v_(std::in_place_type<String>, std::move(s)) {}
    Value(std::string_view s) : v_(std::in_place_type<String>, s) {}
    Value(const char* s) : v_(std::in_place_type<String>, std::string_view(s)) {}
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
    const String& as_string() const;
    String& as_string();
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // Member of an object, or nullptr (also when this is not an object).
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::nullptr_t, bool, Number, String, Array, Object> v_;
};

// Arrays and members are vectors of values: every byte here is paid per element.
static_assert(sizeof(Value) <= 32);

inline Object::iterator Object::begin() noexcept { return members_.begin(); }
inline Object::iterator Object::end() noexcept { return members_.end(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }
inline Object::const_iterator Object::cbegin() const noexcept { return members_.cbegin(); }
inline Object::const_iterator Object::cend() const noexcept { return members_.cend(); }
inline Object::size_type Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }
inline void Object::clear() noexcept { members_.clear(); }
inline void Object::reserve(size_type n) { members_.reserve(n); }
inline bool Object::contains(std::string_view key) const { return find(key) != end(); }
inline Object::size_type Object::count(std::string_view key) const { return contains(key) ? 1 : 0; }
inline Object::iterator Object::erase(const_iterator pos) { return members_.erase(pos); }

inline Object::iterator Object::lower_bound(std::string_view key) {
    auto first = members_.begin();
    auto n = members_.size();
    while (n > 0) {
        auto half = n / 2;
        auto mid = first + static_cast<std::ptrdiff_t>(half);
        if (std::string_view(mid->first) < key) {
            first = mid + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first;
}

inline Object::const_iterator Object::lower_bound(std::string_view key) const {
    return const_cast<Object*>(this)->lower_bound(key);
}

inline Object::iterator Object::find(std::string_view key) {
    auto it = lower_bound(key);
    return it != members_.end() && it->first == key ? it : members_.end();
}

inline Object::const_iterator Object::find(std::string_view key) const {
    return const_cast<Object*>(this)->find(key);
}

template <class K, class... Args>
std::pair<Object::iterator, bool> Object::try_emplace(K&& key, Args&&... args) {
    std::string_view k(key);
    auto it = lower_bound(k);
    if (it != members_.end() && it->first == k) return {it, false};
    it = members_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
}

template <class K, class V>
std::pair<Object::iterator, bool> Object::insert_or_assign(K&& key, V&& value) {
    std::string_view k(key);
    auto it = lower_bound(k);
    if (it != members_.end() && it->first == k) {
        it->second = std::forward<V>(value);
        return {it, false};
    }
    it = members_.emplace(it, std::string(std::forward<K>(key)), std::forward<V>(value));
    return {it, true};
}

// Reads one free value at the source's position, within its nesting budget.
ve_core::expected<Value, Error> read_value(Source& source);
ve_core::expected<Value, Error> read_value(Reader& reader);

// Reads a whole document as a free value (only whitespace around it).
ve_core::expected<Value, Error> parse_value(std::string_view text);
ve_core::expected<Value, Error> parse_value(std::span<const std::uint8_t> bytes);

}  // namespace ve_core::json
