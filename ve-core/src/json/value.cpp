#include "ve_core/json/value.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "ve_core/invariant.hpp"
#include "ve_core/json/reader.hpp"

namespace ve_core::json {
namespace {

template <class T, class V>
auto& held(V& v, const char* what) {
    auto* p = std::get_if<T>(&v);
    if (p == nullptr) ve_core::invariant_failed(std::string("JSON value is not ") + what);
    return *p;
}

}  // namespace


Value& Object::at(std::string_view key) {
    auto it = find(key);
    if (it == members_.end()) throw std::out_of_range("JSON object has no member " + std::string(key));
    return it->second;
}

const Value& Object::at(std::string_view key) const { return const_cast<Object*>(this)->at(key); }

Value& Object::operator[](std::string_view key) { return try_emplace(key).first->second; }

std::pair<Object::iterator, bool> Object::insert(value_type member) {
    auto it = lower_bound(member.first);
    if (it != members_.end() && it->first == member.first) return {it, false};
    return {members_.insert(it, std::move(member)), true};
}

Object::size_type Object::erase(std::string_view key) {
    auto it = find(key);
    if (it == members_.end()) return 0;
    members_.erase(it);
    return 1;
}

namespace {

bool key_less(const Object::value_type& a, const Object::value_type& b) {
    return std::string_view(a.first) < std::string_view(b.first);
}

}  // namespace

Object Object::from_unordered(std::span<value_type> members) {
    Object o;
    o.members_.reserve(members.size());
    const std::size_t n = members.size();
    bool ordered = true;
    for (std::size_t i = 1; i < n && ordered; ++i) ordered = key_less(members[i - 1], members[i]);
    if (ordered) {
        // What this project writes comes back in order.
        std::move(members.begin(), members.end(), std::back_inserter(o.members_));
        return o;
    }
    // Sort positions, not members, so each member moves once.
    std::array<std::uint32_t, 32> inline_order;
    std::vector<std::uint32_t> heap_order;
    std::span<std::uint32_t> order;
    if (n <= inline_order.size()) {
        order = std::span<std::uint32_t>(inline_order.data(), n);
    } else {
        heap_order.resize(n);
        order = heap_order;
    }
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    auto by_key = [&](std::uint32_t x, std::uint32_t y) { return key_less(members[x], members[y]); };
    std::stable_sort(order.begin(), order.end(), by_key);
    // Of each run of equal keys the last is the later member in the text.
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n && members[order[i + 1]].first == members[order[i]].first) continue;
        o.members_.push_back(std::move(members[order[i]]));
    }
    return o;
}

Object::Object(std::initializer_list<value_type> members) {
    container_type copy(members);
    *this = from_unordered(copy);
}

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

bool Value::as_bool() const { return held<bool>(v_, "a boolean"); }
const Number& Value::as_number() const { return held<Number>(v_, "a number"); }
const String& Value::as_string() const { return held<String>(v_, "a string"); }
String& Value::as_string() { return held<String>(v_, "a string"); }
const Array& Value::as_array() const { return held<Array>(v_, "an array"); }
Array& Value::as_array() { return held<Array>(v_, "an array"); }
const Object& Value::as_object() const { return held<Object>(v_, "an object"); }
Object& Value::as_object() { return held<Object>(v_, "an object"); }

const Value* Value::find(std::string_view key) const {
    const auto* obj = std::get_if<Object>(&v_);
    if (obj == nullptr) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &it->second;
}

namespace {

// Members and elements of the containers being read, on one stack per read:
// each container is then built at its final size with one allocation and
// sorted in place, where growing it member by member would copy it up to
// log n times.
struct ReadStacks {
    Object::container_type members;
    Array items;
    std::string key_scratch;
    std::string string_scratch;
};

template <class S>
Result<void> read_into(S& reader, Value& out, ReadStacks& stacks) {
    int c = reader.peek();
    switch (c) {
        case 'n': {
            auto r = reader.read_null();
            if (!r) return ve_core::unexpected(r.error());
            out = Value();
            return {};
        }
        case 't':
        case 'f': {
            auto r = reader.read_bool("a boolean");
            if (!r) return ve_core::unexpected(r.error());
            out = Value(*r);
            return {};
        }
        case '"': {
            if constexpr (std::is_same_v<S, Reader>) {
                // Through a view of the text: a short string is copied once,
                // into the value, without an allocation.
                auto text = reader.read_string_view(stacks.string_scratch, "a string");
                if (!text) return ve_core::unexpected(text.error());
                out = Value(*text);
            } else {
                // Other sources may hold their texts: they hand them over whole.
                std::string text;
                auto r = reader.read_string_into(text, "a string");
                if (!r) return r;
                out = Value(std::move(text));
            }
            return {};
        }
        case '[': {
            auto r = reader.begin_array("a sequence");
            if (!r) return r;
            const std::size_t base = stacks.items.size();
            auto read_items = [&]() -> Result<void> {
                bool first = true;
                for (;;) {
                    auto more = reader.next_element(first);
                    if (!more) return ve_core::unexpected(more.error());
                    if (!*more) return {};
                    Value item;
                    auto read = read_into(reader, item, stacks);
                    stacks.items.push_back(std::move(item));
                    if (!read) return read;
                }
            };
            auto read = read_items();
            Array items;
            items.reserve(stacks.items.size() - base);
            std::move(stacks.items.begin() + static_cast<std::ptrdiff_t>(base), stacks.items.end(),
                      std::back_inserter(items));
            stacks.items.resize(base);
            out = Value(std::move(items));
            if (!read) return read;
            return reader.end_array();
        }
        case '{': {
            auto r = reader.begin_object("a map");
            if (!r) return r;
            const std::size_t base = stacks.members.size();
            auto read_members = [&]() -> Result<void> {
                bool first = true;
                for (;;) {
                    auto key = reader.next_key(first, stacks.key_scratch);
                    if (!key) return ve_core::unexpected(key.error());
                    if (!*key) return {};
                    std::string name(**key);
                    auto colon = reader.expect_colon();
                    if (!colon) return colon;
                    Value item;
                    auto read = read_into(reader, item, stacks);
                    stacks.members.emplace_back(std::move(name), std::move(item));
                    if (!read) return read;
                }
            };
            auto read = read_members();
            // Built (and ordered) even when the text breaks off, so a partial
            // value stays searchable.
            out = Value(Object::from_unordered(std::span(stacks.members).subspan(base)));
            stacks.members.resize(base);
            if (!read) return read;
            return reader.end_object();
        }
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = reader.read_number("a number");
        if (!n) return ve_core::unexpected(n.error());
        out = Value(*n);
        return {};
    }
    if (c < 0) return ve_core::unexpected(reader.error_here(msg::eof_value, ErrorKind::Eof));
    return ve_core::unexpected(reader.error_here(msg::expected_value, ErrorKind::Syntax));
}

template <class S>
Result<void> read_into(S& reader, Value& out) {
    ReadStacks stacks;
    return read_into(reader, out, stacks);
}

}  // namespace

Result<void> Source::read_free_value(Value& out) { return read_into(*this, out); }

ve_core::expected<Value, Error> read_value(Reader& reader) {
    Value v;
    auto r = read_into(reader, v);
    if (!r) return ve_core::unexpected(r.error());
    return v;
}

ve_core::expected<Value, Error> read_value(Source& source) {
    Value v;
    auto r = source.read_free_value(v);
    if (!r) return ve_core::unexpected(r.error());
    return v;
}

ve_core::expected<Value, Error> parse_value(std::string_view text) {
    return read_document(text, [](Reader& r) { return read_value(r); });
}

ve_core::expected<Value, Error> parse_value(std::span<const std::uint8_t> bytes) {
    return parse_value(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ve_core::json
