#pragma once
// A free JSON value: what a document holds when the engine keeps it unread.
// Objects are maps ordered byte-wise by key (written back sorted); a key
// repeated in one object keeps the later value; numbers keep their kind.
//
// A value is 16 bytes: null, booleans, numbers and texts up to 15 bytes live
// inside it; arrays and objects are one pointer to one heap block holding all
// their elements or members.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/json/block_vector.hpp"
#include "ve_core/json/error.hpp"
#include "ve_core/json/number.hpp"
#include "ve_core/json/string.hpp"

namespace ve_core::json {

class Reader;
class Source;
class Value;

// The elements of an array, with the calls of a std::vector.
class Array : private BlockVector<Value> {
    using Base = BlockVector<Value>;

public:
    using value_type = Value;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Value&;
    using const_reference = const Value&;
    using pointer = Value*;
    using const_pointer = const Value*;
    using iterator = Value*;
    using const_iterator = const Value*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    Array() noexcept = default;
    Array(std::initializer_list<Value> items);
    template <std::input_iterator It, std::sentinel_for<It> End>
    Array(It first, End last);
    // From the list type callers build with elsewhere.
    Array(const std::vector<Value>& items);
    Array(std::vector<Value>&& items);

    using Base::begin;
    using Base::capacity;
    using Base::data;
    using Base::empty;
    using Base::end;
    using Base::reserve;
    using Base::size;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    // Defined after Value: iterator concepts checked on a pointer to an
    // incomplete type would stay false.
    reverse_iterator rbegin() noexcept;
    reverse_iterator rend() noexcept;
    const_reverse_iterator rbegin() const noexcept;
    const_reverse_iterator rend() const noexcept;

    Value& operator[](size_type i) noexcept;
    const Value& operator[](size_type i) const noexcept;
    // Throws std::out_of_range past the end, like std::vector.
    Value& at(size_type i);
    const Value& at(size_type i) const;
    Value& front() noexcept;
    const Value& front() const noexcept;
    Value& back() noexcept;
    const Value& back() const noexcept;

    void clear() noexcept { Base::clear(); }
    void push_back(const Value& v);
    void push_back(Value&& v);
    template <class... Args>
    Value& emplace_back(Args&&... args) {
        return Base::emplace_back(std::forward<Args>(args)...);
    }
    template <class... Args>
    iterator emplace(const_iterator pos, Args&&... args) {
        return &Base::emplace_at(index_of(pos), std::forward<Args>(args)...);
    }
    iterator insert(const_iterator pos, const Value& v);
    iterator insert(const_iterator pos, Value&& v);
    iterator erase(const_iterator pos) noexcept;
    iterator erase(const_iterator first, const_iterator last) noexcept;
    void pop_back() noexcept { Base::pop_back(); }
    void resize(size_type n) { Base::resize(n); }
    void swap(Array& other) noexcept { Base::swap(other); }

    friend bool operator==(const Array& a, const Array& b);

private:
    friend class ArrayBuilder;
    explicit Array(Base&& items) noexcept : Base(std::move(items)) {}
    size_type index_of(const_iterator pos) const noexcept;
};

// The members of an object: one block of members kept sorted byte-wise by
// key, with the lookup and insertion calls of an ordered map. Unlike a
// node-based map, inserting can move the members: take references to members
// only after the last insertion.
class Object : private BlockVector<std::pair<String, Value>> {
    using Base = BlockVector<std::pair<String, Value>>;

public:
    using key_type = String;
    using mapped_type = Value;
    using value_type = std::pair<String, Value>;
    using iterator = value_type*;
    using const_iterator = const value_type*;
    using size_type = std::size_t;

    Object() noexcept = default;
    // Members in any order; a repeated key keeps the later value.
    Object(std::initializer_list<value_type> members);

    using Base::begin;
    using Base::empty;
    using Base::end;
    using Base::reserve;
    using Base::size;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    void clear() noexcept { Base::clear(); }

    // By key: a scan for the few members most objects have, a binary search
    // beyond.
    iterator lower_bound(std::string_view key) noexcept;
    const_iterator lower_bound(std::string_view key) const noexcept;
    iterator find(std::string_view key) noexcept;
    const_iterator find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != end(); }
    size_type count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }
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

    iterator erase(const_iterator pos) noexcept;
    size_type erase(std::string_view key) noexcept;

    // Members in any order, a repeated key keeping its last value: for
    // builders that add many members at once (the reader), one sort in place
    // of a search per member. Moves the members out of `members`.
    static Object from_unordered(std::span<value_type> members);

    friend bool operator==(const Object& a, const Object& b);

private:
    explicit Object(Base&& members) noexcept : Base(std::move(members)) {}
    friend class ObjectBuilder;
};

namespace detail {

// The marks a value keeps in its last byte besides those of its text.
inline constexpr unsigned char null_mark = 0x20;
inline constexpr unsigned char bool_mark = 0x21;
inline constexpr unsigned char first_number_mark = 0x22;
inline constexpr unsigned char array_mark = 0x40;
inline constexpr unsigned char object_mark = 0x41;

// Value::Kind by mark: one load where a chain of tests would branch.
struct ValueKinds {
    unsigned char kinds[256];
    constexpr ValueKinds() : kinds{} {
        for (int m = 0; m < 256; ++m) {
            int k = 3;  // a text
            if (m == null_mark) k = 0;
            if (m == bool_mark) k = 1;
            if (m >= first_number_mark && m < first_number_mark + 3) k = 2;
            if (m == array_mark) k = 4;
            if (m == object_mark) k = 5;
            kinds[m] = static_cast<unsigned char>(k);
        }
    }
    constexpr unsigned char operator[](unsigned char m) const { return kinds[m]; }
};
inline constexpr ValueKinds value_kinds{};

}  // namespace detail

class Value {
public:
    // In the order detail::ValueKinds numbers them.
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Value() noexcept { set_mark(null_mark); }
    Value(std::nullptr_t) noexcept { set_mark(null_mark); }
    Value(bool b) noexcept {
        raw_[0] = b ? 1 : 0;
        set_mark(bool_mark);
    }
    Value(int v) noexcept : Value(Number::from_i64(v)) {}
    Value(long v) noexcept : Value(Number::from_i64(v)) {}
    Value(long long v) noexcept : Value(Number::from_i64(static_cast<std::int64_t>(v))) {}
    Value(unsigned v) noexcept : Value(Number::from_u64(v)) {}
    Value(unsigned long v) noexcept : Value(Number::from_u64(v)) {}
    Value(unsigned long long v) noexcept : Value(Number::from_u64(static_cast<std::uint64_t>(v))) {}
    Value(double v) noexcept : Value(Number::from_f64(v)) {}
    Value(Number n) noexcept { new (raw_) Number(n); }
    Value(String s) noexcept { new (raw_) String(std::move(s)); }
    Value(const std::string& s) { new (raw_) String(std::string_view(s)); }
    Value(std::string&& s) { new (raw_) String(std::move(s)); }
    Value(std::string_view s) { new (raw_) String(s); }
    Value(const char* s) { new (raw_) String(std::string_view(s)); }
    Value(Array a) noexcept {
        new (raw_) Array(std::move(a));
        set_mark(array_mark);
    }
    Value(const std::vector<Value>& items) : Value(Array(items)) {}
    Value(std::vector<Value>&& items) : Value(Array(std::move(items))) {}
    Value(Object o) noexcept {
        new (raw_) Object(std::move(o));
        set_mark(object_mark);
    }

    Value(const Value& other);
    Value(Value&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.set_null_bits();
    }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept {
        // Taken out first: `other` may live inside this value.
        Value taken(std::move(other));
        release();
        std::memcpy(raw_, taken.raw_, sizeof raw_);
        taken.set_null_bits();
        return *this;
    }
    ~Value() { release(); }

    Kind kind() const noexcept { return static_cast<Kind>(detail::value_kinds[mark()]); }
    bool is_null() const noexcept { return mark() == null_mark; }
    bool is_bool() const noexcept { return mark() == bool_mark; }
    bool is_number() const noexcept { return kind() == Kind::Number; }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return mark() == array_mark; }
    bool is_object() const noexcept { return mark() == object_mark; }

    // Accessors of the held kind; asking for another kind is a bug and throws
    // InvariantViolation.
    bool as_bool() const {
        if (!is_bool()) wrong_kind("a boolean");
        return raw_[0] != 0;
    }
    const Number& as_number() const {
        if (!is_number()) wrong_kind("a number");
        return held<Number>();
    }
    const String& as_string() const { return is_string() ? held<String>() : wrong_kind<String>("a string"); }
    String& as_string() { return is_string() ? held<String>() : wrong_kind<String>("a string"); }
    const Array& as_array() const { return is_array() ? held<Array>() : wrong_kind<Array>("an array"); }
    Array& as_array() { return is_array() ? held<Array>() : wrong_kind<Array>("an array"); }
    const Object& as_object() const { return is_object() ? held<Object>() : wrong_kind<Object>("an object"); }
    Object& as_object() { return is_object() ? held<Object>() : wrong_kind<Object>("an object"); }

    // Member of an object, or nullptr (also when this is not an object).
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value& a, const Value& b);

private:
    // What the last byte says. Texts own every mark below 0x20 (inline) and
    // from 0x80 (outside); numbers own three from Number::first_mark.
    static constexpr unsigned char null_mark = detail::null_mark;
    static constexpr unsigned char bool_mark = detail::bool_mark;
    static constexpr unsigned char array_mark = detail::array_mark;
    static constexpr unsigned char object_mark = detail::object_mark;
    static constexpr std::size_t mark_at = 15;
    static_assert(Number::first_mark == detail::first_number_mark && String::heap_tag == 0x80 &&
                  String::box_tag == 0xC0 && String::inline_capacity < null_mark);

    unsigned char mark() const noexcept { return raw_[mark_at]; }
    void set_mark(unsigned char m) noexcept { raw_[mark_at] = m; }
    void set_null_bits() noexcept {
        std::memset(raw_, 0, sizeof raw_);
        set_mark(null_mark);
    }
    // Only arrays, objects and texts held outside own anything.
    void release() noexcept {
        if (mark() >= array_mark) release_outside();
    }
    void release_outside() noexcept;
    [[noreturn]] static void wrong_kind(const char* what);
    template <class T>
    [[noreturn]] static T& wrong_kind(const char* what) {
        wrong_kind(what);
    }
    template <class T>
    const T& held() const noexcept {
        return *std::launder(reinterpret_cast<const T*>(raw_));
    }
    template <class T>
    T& held() noexcept {
        return *std::launder(reinterpret_cast<T*>(raw_));
    }

    // Zeroed first: the copies of the whole block never read unset bytes.
    alignas(8) unsigned char raw_[16]{};
};

static_assert(sizeof(Value) == 16, "arrays and members are blocks of values: every byte here is paid per element");

// --- Array ---------------------------------------------------------------------

inline Array::Array(std::initializer_list<Value> items) {
    reserve(items.size());
    for (const Value& v : items) Base::emplace_back(v);
}

template <std::input_iterator It, std::sentinel_for<It> End>
Array::Array(It first, End last) {
    if constexpr (std::sized_sentinel_for<End, It>) reserve(static_cast<size_type>(last - first));
    for (; first != last; ++first) Base::emplace_back(*first);
}

inline Array::Array(const std::vector<Value>& items) {
    reserve(items.size());
    for (const Value& v : items) Base::emplace_back(v);
}

inline Array::Array(std::vector<Value>&& items) {
    reserve(items.size());
    for (Value& v : items) Base::emplace_back(std::move(v));
}

inline Array::reverse_iterator Array::rbegin() noexcept { return reverse_iterator(end()); }
inline Array::reverse_iterator Array::rend() noexcept { return reverse_iterator(begin()); }
inline Array::const_reverse_iterator Array::rbegin() const noexcept { return const_reverse_iterator(end()); }
inline Array::const_reverse_iterator Array::rend() const noexcept { return const_reverse_iterator(begin()); }
inline Value& Array::operator[](size_type i) noexcept { return data()[i]; }
inline const Value& Array::operator[](size_type i) const noexcept { return data()[i]; }
inline Value& Array::front() noexcept { return data()[0]; }
inline const Value& Array::front() const noexcept { return data()[0]; }
inline Value& Array::back() noexcept { return data()[size() - 1]; }
inline const Value& Array::back() const noexcept { return data()[size() - 1]; }
inline Array::size_type Array::index_of(const_iterator pos) const noexcept {
    return static_cast<size_type>(pos - begin());
}
inline Array::iterator Array::erase(const_iterator pos) noexcept { return erase(pos, pos + 1); }
inline Array::iterator Array::erase(const_iterator first, const_iterator last) noexcept {
    return begin() + static_cast<difference_type>(Base::erase(index_of(first), index_of(last)));
}
inline void Array::push_back(const Value& v) { Base::emplace_back(v); }
inline void Array::push_back(Value&& v) { Base::emplace_back(std::move(v)); }
inline Array::iterator Array::insert(const_iterator pos, const Value& v) { return &Base::emplace_at(index_of(pos), v); }
inline Array::iterator Array::insert(const_iterator pos, Value&& v) {
    return &Base::emplace_at(index_of(pos), std::move(v));
}

// --- Object --------------------------------------------------------------------

namespace detail {

// Up to this many members an object is searched front to back: fewer
// comparisons would not pay for the jumps of a binary search.
inline constexpr std::size_t scanned_members = 8;

}  // namespace detail

inline Object::iterator Object::lower_bound(std::string_view key) noexcept {
    iterator first = begin();
    size_type n = size();
    if (n <= detail::scanned_members) {
        while (n > 0 && first->first.view() < key) {
            ++first;
            --n;
        }
        return first;
    }
    while (n > 0) {
        const size_type half = n / 2;
        iterator mid = first + half;
        if (mid->first.view() < key) {
            first = mid + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first;
}

inline Object::const_iterator Object::lower_bound(std::string_view key) const noexcept {
    return const_cast<Object*>(this)->lower_bound(key);
}

inline Object::iterator Object::find(std::string_view key) noexcept {
    iterator it = lower_bound(key);
    return it != end() && it->first.view() == key ? it : end();
}

inline Object::const_iterator Object::find(std::string_view key) const noexcept {
    return const_cast<Object*>(this)->find(key);
}

template <class K, class... Args>
std::pair<Object::iterator, bool> Object::try_emplace(K&& key, Args&&... args) {
    const std::string_view k(key);
    iterator it = lower_bound(k);
    if (it != end() && it->first.view() == k) return {it, false};
    const size_type at = static_cast<size_type>(it - begin());
    value_type& made = Base::emplace_at(at, std::piecewise_construct, std::forward_as_tuple(String(k)),
                                        std::forward_as_tuple(std::forward<Args>(args)...));
    return {&made, true};
}

template <class K, class V>
std::pair<Object::iterator, bool> Object::insert_or_assign(K&& key, V&& value) {
    const std::string_view k(key);
    iterator it = lower_bound(k);
    if (it != end() && it->first.view() == k) {
        it->second = std::forward<V>(value);
        return {it, false};
    }
    const size_type at = static_cast<size_type>(it - begin());
    value_type& made = Base::emplace_at(at, String(std::forward<K>(key)), std::forward<V>(value));
    return {&made, true};
}

inline Object::iterator Object::erase(const_iterator pos) noexcept {
    const auto i = static_cast<size_type>(pos - begin());
    return begin() + Base::erase(i, i + 1);
}

// Reads one free value at the source's position, within its nesting budget.
ve_core::expected<Value, Error> read_value(Source& source);
ve_core::expected<Value, Error> read_value(Reader& reader);

// Reads a whole document as a free value (only whitespace around it).
ve_core::expected<Value, Error> parse_value(std::string_view text);
ve_core::expected<Value, Error> parse_value(std::span<const std::uint8_t> bytes);

// Gives back to the heap the memory this thread keeps from documents it read
// and dropped, for its next reads (64 MiB at most; see slab.hpp).
void release_cached_slabs() noexcept;

}  // namespace ve_core::json
