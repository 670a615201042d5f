#include "ve_core/json/value.hpp"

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

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

bool Value::as_bool() const { return held<bool>(v_, "a boolean"); }
const Number& Value::as_number() const { return held<Number>(v_, "a number"); }
const std::string& Value::as_string() const { return held<std::string>(v_, "a string"); }
std::string& Value::as_string() { return held<std::string>(v_, "a string"); }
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

Result<void> read_into(Reader& reader, Value& out) {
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
            auto r = reader.read_bool();
            if (!r) return ve_core::unexpected(r.error());
            out = Value(*r);
            return {};
        }
        case '"': {
            auto r = reader.read_string();
            if (!r) return ve_core::unexpected(r.error());
            out = Value(std::move(*r));
            return {};
        }
        case '[': {
            auto r = reader.begin_array("a sequence");
            if (!r) return r;
            out = Value(Array{});
            Array& items = out.as_array();
            bool first = true;
            for (;;) {
                auto more = reader.next_element(first);
                if (!more) return ve_core::unexpected(more.error());
                if (!*more) break;
                items.emplace_back();
                auto item = read_into(reader, items.back());
                if (!item) return item;
            }
            return reader.end_array();
        }
        case '{': {
            auto r = reader.begin_object("a map");
            if (!r) return r;
            out = Value(Object{});
            Object& members = out.as_object();
            bool first = true;
            std::string scratch;
            for (;;) {
                auto key = reader.next_key(first, scratch);
                if (!key) return ve_core::unexpected(key.error());
                if (!*key) break;
                std::string name(**key);
                auto colon = reader.expect_colon();
                if (!colon) return colon;
                Value item;
                auto read = read_into(reader, item);
                if (!read) return read;
                members.insert_or_assign(std::move(name), std::move(item));
            }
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
    return ve_core::unexpected(reader.error_here(msg::expected_value));
}

}  // namespace

ve_core::expected<Value, Error> read_value(Reader& reader) {
    Value v;
    auto r = read_into(reader, v);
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
