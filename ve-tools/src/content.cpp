/*
 * Converts between JSON values and Content, a tree of already parsed values, and reads such a tree
 * through the pull interface of ContentSource. The source has two pieces of state: current_, the
 * value the next read takes, and frames_, the stack of open arrays and objects. Opening a
 * container pushes a frame, next_element and next_key point current_ at a member, and a successful
 * read clears it again. Strings are moved out of the tree as they are read, so a tree is good for
 * one pass.
 */
#include "ve_tools/content.hpp"

#include <cmath>
#include <limits>

#include "ve_core/json/data_error.hpp"
#include "ve_core/json/kinds.hpp"
#include "ve_core/json/unexpected.hpp"
#include "ve_core/utf8.hpp"

namespace ve_tools {

namespace json = ve_core::json;

namespace {

json::Error data_error(std::string message) { return json::Error(json::ErrorKind::Data, std::move(message)); }

// For a value of the wrong kind, such as a map where a number is due; value_message is for the
// right kind with an unacceptable value.
std::string type_message(const Content& c, std::string_view expected) {
    return "invalid type: " + describe_content(c) + ", expected " + std::string(expected);
}

std::string value_message(const Content& c, std::string_view expected) {
    return "invalid value: " + describe_content(c) + ", expected " + std::string(expected);
}

bool valid_utf8(std::string_view bytes) { return ve_core::utf8::is_valid(bytes); }

// Bytes shown as text, each bad sequence as U+FFFD.
std::string lossy_text(std::string_view bytes) { return ve_core::utf8::lossy(bytes); }

}  // namespace

std::string describe_content(const Content& c) {
    switch (c.kind()) {
        case Content::Kind::Unit: return json::Unexpected::null().describe();
        case Content::Kind::Bool: return json::Unexpected::boolean(c.as_bool()).describe();
        case Content::Kind::U64: return json::Unexpected::unsigned_integer(c.as_u64()).describe();
        case Content::Kind::I64: return json::Unexpected::signed_integer(c.as_i64()).describe();
        case Content::Kind::F64: return json::Unexpected::floating(c.as_f64()).describe();
        case Content::Kind::Text: return json::Unexpected::string(c.as_text()).describe();
        // Bytes, sequences and maps are named by kind alone, so their contents do not end up in
        // error messages.
        case Content::Kind::Bytes: return "byte array";
        case Content::Kind::Seq: return "sequence";
        case Content::Kind::Map: return "map";
    }
    return "null";
}

Content json_value_to_content(json::Value value) {
    switch (value.kind()) {
        case json::Value::Kind::Null: return Content::unit();
        case json::Value::Kind::Bool: return Content::boolean(value.as_bool());
        case json::Value::Kind::Number: {
            const json::Number n = value.as_number();
            // Unsigned is tried before signed, so a number that answers to both becomes U64; what
            // is neither becomes F64.
            if (n.is_u64()) return Content::u64(n.u64());
            if (n.is_i64()) return Content::i64(n.i64());
            return Content::f64(n.f64());
        }
        case json::Value::Kind::String: return Content::text(std::move(value.as_string()).str());
        case json::Value::Kind::Array: {
            ContentSeq seq;
            seq.reserve(value.as_array().size());
            for (auto& e : value.as_array()) seq.push_back(json_value_to_content(std::move(e)));
            return Content::seq(std::move(seq));
        }
        case json::Value::Kind::Object: {
            ContentMap map;
            auto& members = value.as_object();
            map.reserve(members.size());
            for (auto& [key, member] : members) {
                // Every key becomes Text, which is what to_value accepts at any position, so an
                // object converted here can be turned back.
                map.emplace_back(Content::text(std::move(key).str()), json_value_to_content(std::move(member)));
            }
            members.clear();
            return Content::map(std::move(map));
        }
    }
    return Content::unit();
}

namespace {

// Uses up the tree: strings are moved out as they are met, so after a failure halfway the content
// is partly emptied and must not be read again.
json::Result<json::Value> to_value(Content& c) {
    switch (c.kind()) {
        case Content::Kind::Unit: return json::Value();
        case Content::Kind::Bool: return json::Value(c.as_bool());
        case Content::Kind::U64: return json::Value(json::Number::from_u64(c.as_u64()));
        case Content::Kind::I64: return json::Value(json::Number::from_i64(c.as_i64()));
        case Content::Kind::F64: {
            const double d = c.as_f64();
            // JSON has no form for NaN or the infinities, so they become null instead of an error.
            if (!std::isfinite(d)) return json::Value();
            return json::Value(json::Number::from_f64(d));
        }
        case Content::Kind::Text: return json::Value(std::move(c.as_text()));
        case Content::Kind::Bytes:
            return ve_core::unexpected(data_error(type_message(c, "any valid JSON value")));
        case Content::Kind::Seq: {
            json::Array items;
            items.reserve(c.as_seq().size());
            for (auto& e : c.as_seq()) {
                auto v = to_value(e);
                // The first bad element ends the whole conversion, and the items gathered so far
                // are dropped.
                if (!v) return v;
                items.push_back(std::move(*v));
            }
            return json::Value(std::move(items));
        }
        case Content::Kind::Map: {
            json::Object members;
            bool first = true;
            for (auto& [key, value] : c.as_map()) {
                std::string name;
                // Text is accepted for every key, but the first key may be nothing else. From the
                // second on, bytes pass too if they are valid UTF-8: keys Text "a" then Bytes "b"
                // convert, while Bytes "a" in first place fails.
                if (key.kind() == Content::Kind::Text) {
                    name = std::move(key.as_text());
                } else if (first) {
                    return ve_core::unexpected(data_error(type_message(key, "a string key")));
                } else if (key.kind() == Content::Kind::Bytes) {
                    // Has to be tested before the move, as the message describes the key.
                    if (!valid_utf8(key.as_bytes())) return ve_core::unexpected(data_error(value_message(key, "a string")));
                    name = std::move(key.as_bytes());
                } else {
                    return ve_core::unexpected(data_error(type_message(key, "a string")));
                }
                first = false;
                auto v = to_value(value);
                if (!v) return v;
                // On a repeated key the later value wins: a=1 followed by a=2 leaves a=2.
                members.insert_or_assign(std::move(name), std::move(*v));
            }
            return json::Value(std::move(members));
        }
    }
    return json::Value();
}

}  // namespace

ve_core::expected<json::Value, ToolParamsError> deserialize_json_value_from_content(Content content) {
    // The content was taken by value, so it is this function's own copy that to_value empties.
    auto v = to_value(content);
    if (!v) return ve_core::unexpected(tool_params_error(v.error()));
    return std::move(*v);
}

ve_core::expected<void, ToolParamsError> content_invalid_type(Content content, std::string_view type_name,
                                                              std::string_view variant_name) {
    // A unit is the one accepted form. Anything else gives an error that names the variant: type
    // "Mode" and variant "Off" read as "expected unit variant Mode::Off".
    if (content.kind() == Content::Kind::Unit) return {};
    std::string expected = "unit variant ";
    expected.append(type_name).append("::").append(variant_name);
    return ve_core::unexpected(ToolParamsError{ToolParamsErrorKind::InvalidType, type_message(content, expected)});
}

// ---- the source ------------------------------------------------------------

ContentSource::Error ContentSource::type_error(std::string_view expected) const {
    // With no value waiting, as after a read or past the last member, the failure is an
    // end-of-input error, not a type error.
    if (current_ == nullptr) return json::Error(json::ErrorKind::Eof, std::string(json::msg::eof_value));
    return data_error(type_message(*current_, expected));
}

// Gives the character JSON text for the value would start with, so a caller can choose a read by
// it; nothing is consumed. A number without a minus sign shows as '0' whatever its first digit,
// and -1 means no value is waiting.
int ContentSource::peek() {
    if (current_ == nullptr) return -1;
    switch (current_->kind()) {
        case Content::Kind::Unit: return 'n';
        case Content::Kind::Bool: return current_->as_bool() ? 't' : 'f';
        case Content::Kind::U64: return '0';
        case Content::Kind::I64: return current_->as_i64() < 0 ? '-' : '0';
        // Looks at the sign bit, so -0.0 shows as '-' although it is not below 0.
        case Content::Kind::F64: return std::signbit(current_->as_f64()) ? '-' : '0';
        case Content::Kind::Text:
        case Content::Kind::Bytes: return '"';
        case Content::Kind::Seq: return '[';
        case Content::Kind::Map: return '{';
    }
    return -1;
}

ContentSource::Result<bool> ContentSource::read_null() {
    // Not being null is an answer here, not an error; the value stays current and can be read
    // another way.
    if (current_ == nullptr || current_->kind() != Content::Kind::Unit) return false;
    current_ = nullptr;
    return true;
}

ContentSource::Result<bool> ContentSource::read_bool(std::string_view expected) {
    // On a wrong kind the value stays current, so the caller may still describe it or try another
    // read.
    if (current_ == nullptr || current_->kind() != Content::Kind::Bool) return ve_core::unexpected(type_error(expected));
    const bool b = current_->as_bool();
    current_ = nullptr;
    return b;
}

ContentSource::Result<void> ContentSource::read_string_into(std::string& out, std::string_view expected) {
    if (current_ == nullptr) return ve_core::unexpected(type_error(expected));
    if (current_->kind() == Content::Kind::Text) {
        // Takes the text from the tree without copying, which leaves the node's string in a
        // moved-from state.
        out = std::move(current_->as_text());
    } else if (current_->kind() == Content::Kind::Bytes) {
        // Bytes count as a string if they are valid UTF-8. Otherwise the kind is acceptable and
        // the value is not, hence the value message, and `out` is untouched.
        if (!valid_utf8(current_->as_bytes())) return ve_core::unexpected(data_error(value_message(*current_, expected)));
        out = std::move(current_->as_bytes());
    } else {
        return ve_core::unexpected(type_error(expected));
    }
    current_ = nullptr;
    return {};
}

ContentSource::Result<std::string_view> ContentSource::read_string_view(std::string& scratch,
                                                                         std::string_view expected) {
    auto r = read_string_into(scratch, expected);
    if (!r) return ve_core::unexpected(r.error());
    // The view is of `scratch`, so it lasts until the caller changes or reuses that string.
    return std::string_view(scratch);
}

ContentSource::Result<json::Number> ContentSource::read_number(std::string_view expected) {
    if (current_ == nullptr) return ve_core::unexpected(type_error(expected));
    json::Number n;
    switch (current_->kind()) {
        case Content::Kind::U64: n = json::Number::from_u64(current_->as_u64()); break;
        case Content::Kind::I64: n = json::Number::from_i64(current_->as_i64()); break;
        case Content::Kind::F64: n = json::Number::from_f64(current_->as_f64()); break;
        // Text that looks like a number is refused as well, since nothing is parsed here.
        default: return ve_core::unexpected(type_error(expected));
    }
    current_ = nullptr;
    return n;
}

ContentSource::Result<std::uint64_t> ContentSource::read_unsigned(std::uint64_t max, std::string_view expected) {
    if (current_ == nullptr) return ve_core::unexpected(type_error(expected));
    // The reference is to the node in the tree, so it stays good after current_ is cleared.
    const Content& c = *current_;
    if (c.kind() == Content::Kind::U64 && c.as_u64() <= max) {
        current_ = nullptr;
        return c.as_u64();
    }
    // The sign is tested before the cast, because -1 would turn into the largest 64-bit value.
    if (c.kind() == Content::Kind::I64 && c.as_i64() >= 0 && static_cast<std::uint64_t>(c.as_i64()) <= max) {
        current_ = nullptr;
        return static_cast<std::uint64_t>(c.as_i64());
    }
    // An integer that does not fit is a value error and is consumed, while a float is a type error
    // and stays current. With a max of 255, 300 gives the first and 3.0 the second.
    if (c.kind() == Content::Kind::U64 || c.kind() == Content::Kind::I64) {
        Error e = data_error(value_message(c, expected));
        current_ = nullptr;
        return ve_core::unexpected(e);
    }
    return ve_core::unexpected(type_error(expected));
}

ContentSource::Result<std::int64_t> ContentSource::read_signed(std::int64_t min, std::int64_t max,
                                                                std::string_view expected) {
    if (current_ == nullptr) return ve_core::unexpected(type_error(expected));
    const Content& c = *current_;
    if (c.kind() == Content::Kind::I64 && c.as_i64() >= min && c.as_i64() <= max) {
        current_ = nullptr;
        return c.as_i64();
    }
    // Relies on min <= 0 <= max. A negative max would become a huge unsigned number in the cast,
    // and the value is not compared with min.
    if (c.kind() == Content::Kind::U64 && c.as_u64() <= static_cast<std::uint64_t>(max)) {
        current_ = nullptr;
        return static_cast<std::int64_t>(c.as_u64());
    }
    if (c.kind() == Content::Kind::U64 || c.kind() == Content::Kind::I64) {
        Error e = data_error(value_message(c, expected));
        current_ = nullptr;
        return ve_core::unexpected(e);
    }
    return ve_core::unexpected(type_error(expected));
}

ContentSource::Result<__int128> ContentSource::read_i128() {
    if (current_ == nullptr) return ve_core::unexpected(type_error("i128"));
    const Content& c = *current_;
    // Both 64-bit kinds fit into 128 bits, so no range test is needed.
    if (c.kind() == Content::Kind::U64) {
        current_ = nullptr;
        return static_cast<__int128>(c.as_u64());
    }
    if (c.kind() == Content::Kind::I64) {
        current_ = nullptr;
        return static_cast<__int128>(c.as_i64());
    }
    return ve_core::unexpected(type_error("i128"));
}

ContentSource::Result<double> ContentSource::read_f64(std::string_view expected) {
    // Integers are accepted too; beyond 2^53 a double cannot hold each of them exactly.
    auto n = read_number(expected);
    if (!n) return ve_core::unexpected(n.error());
    return n->to_f64();
}

ContentSource::Result<float> ContentSource::read_f32(std::string_view expected) {
    auto n = read_number(expected);
    if (!n) return ve_core::unexpected(n.error());
    // Integers go straight to float, so they are rounded once; a detour through double could round
    // twice.
    switch (n->kind()) {
        case json::Number::Kind::U64: return static_cast<float>(n->u64());
        case json::Number::Kind::I64: return static_cast<float>(n->i64());
        case json::Number::Kind::F64: break;
    }
    const double d = n->f64();
    // Any NaN becomes the plain quiet one, without its sign or payload.
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    // The limit lies halfway between the largest float, 0x1.fffffep127, and 2^128; from there on,
    // rounding to nearest gives infinity. So 1e39 becomes infinity and -1e39 negative infinity,
    // without a cast of an out-of-range double, which the language leaves undefined.
    if (std::fabs(d) >= 0x1.ffffffp127) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return std::signbit(d) ? -inf : inf;
    }
    return static_cast<float>(d);
}

ContentSource::Result<void> ContentSource::begin_array(std::string_view expected) {
    if (current_ == nullptr || current_->kind() != Content::Kind::Seq) return ve_core::unexpected(type_error(expected));
    // The frame points into the tree, so the tree has to stay in place while the array is open.
    // The null map pointer marks the frame as an array.
    frames_.push_back(Frame{&current_->as_seq(), nullptr, 0});
    // No element is current yet; next_element has to be called before a read.
    current_ = nullptr;
    return {};
}

std::size_t ContentSource::element_count_hint() {
    if (frames_.empty() || frames_.back().seq == nullptr) return 0;
    // Counts what is still to come, not the full size: 5 elements with 2 taken give 3. Outside an
    // array the hint is 0.
    return frames_.back().seq->size() - frames_.back().index;
}

ContentSource::Result<bool> ContentSource::next_element(bool& first) {
    first = false;
    // Needs an open frame, as back() on an empty stack is undefined. The position is kept in the
    // frame, so `first` is just cleared for the caller.
    Frame& f = frames_.back();
    if (f.seq == nullptr || f.index >= f.seq->size()) {
        current_ = nullptr;
        return false;
    }
    // The index moves on before the element is read, so it equals the number of elements handed
    // out, which end_array relies on.
    current_ = &(*f.seq)[f.index++];
    return true;
}

ContentSource::Result<void> ContentSource::end_array() {
    const Frame f = frames_.back();
    frames_.pop_back();
    current_ = nullptr;
    // Leftover elements are an error. If 2 of 3 were handed out, the message reports length 3
    // against an expected "2 elements in sequence".
    if (f.seq != nullptr && f.index < f.seq->size()) {
        std::string expected = f.index == 1 ? std::string("1 element in sequence")
                                            : std::to_string(f.index) + " elements in sequence";
        return ve_core::unexpected(data_error(json::invalid_length_message(f.seq->size(), expected)));
    }
    return {};
}

ContentSource::Result<void> ContentSource::begin_object(std::string_view expected) {
    if (current_ == nullptr || current_->kind() != Content::Kind::Map) return ve_core::unexpected(type_error(expected));
    // As with an array, but with the map pointer set; next_key makes the first value current.
    frames_.push_back(Frame{nullptr, &current_->as_map(), 0});
    current_ = nullptr;
    return {};
}

ContentSource::Result<std::optional<std::string_view>> ContentSource::next_key(bool& first, std::string& scratch) {
    first = false;
    Frame& f = frames_.back();
    if (f.map == nullptr || f.index >= f.map->size()) {
        current_ = nullptr;
        return std::optional<std::string_view>();
    }
    auto& [key, value] = (*f.map)[f.index++];
    // The value becomes current together with its key, so the caller reads or skips it before
    // asking for the next key.
    current_ = &value;
    // The view is of the key inside the tree, not of `scratch`, and the key is not moved out.
    if (key.kind() == Content::Kind::Text) return std::optional<std::string_view>(key.as_text());
    if (key.kind() == Content::Kind::Bytes) return std::optional<std::string_view>(key.as_bytes());
    // Keys of the record itself (not of maps inside it) may name a field by position.
    if (key.kind() == Content::Kind::U64 && frames_.size() == 1) {
        // An empty key names no field, so the member is skipped.
        if (key.as_u64() >= record_keys_.size()) return std::optional<std::string_view>(std::string_view());
        // The number is an index into the record's keys: with keys "a" and "b", 1 gives "b" and 5
        // is out of range. It is bound to the outermost frame because record_keys_ describes that
        // record and not the maps in its fields.
        return std::optional<std::string_view>(record_keys_[static_cast<std::size_t>(key.as_u64())]);
    }
    scratch.clear();
    return ve_core::unexpected(data_error(type_message(key, "field identifier")));
}

ContentSource::Result<void> ContentSource::end_object() {
    // Unlike end_array, this does not complain about entries that were not read.
    frames_.pop_back();
    current_ = nullptr;
    return {};
}

ContentSource::Result<void> ContentSource::skip_value() {
    // The value is already parsed, so skipping a whole subtree just means letting go of it.
    current_ = nullptr;
    return {};
}

ContentSource::Error ContentSource::invalid_type(std::string_view expected) {
    // The error is built first, since type_error describes current_ and would report an end of
    // input once it is cleared.
    Error e = type_error(expected);
    current_ = nullptr;
    return e;
}

ContentSource::Error ContentSource::error_here(std::string_view message, json::ErrorKind kind) {
    // A tree has no text positions, so this and the three functions below carry the message alone.
    // This one takes the error kind from the caller, while the others use Data.
    return Error(kind, std::string(message));
}
ContentSource::Error ContentSource::error_at_last_value(std::string message) { return data_error(std::move(message)); }
ContentSource::Error ContentSource::error_at_last_key(std::string message) { return data_error(std::move(message)); }
ContentSource::Error ContentSource::error_at_previous(std::string message) { return data_error(std::move(message)); }

ContentSource::Result<void> ContentSource::read_free_value(json::Value& out) {
    if (current_ == nullptr) return ve_core::unexpected(type_error("any valid JSON value"));
    auto v = to_value(*current_);
    // Cleared before the result is looked at, since to_value may have emptied part of the value
    // even when it fails; `out` is written on success alone.
    current_ = nullptr;
    if (!v) return ve_core::unexpected(v.error());
    out = std::move(*v);
    return {};
}

ContentSource::Result<std::size_t> ContentSource::read_variant(std::span<const std::string_view> names) {
    if (current_ == nullptr) return ve_core::unexpected(type_error("string or map"));
    Content& c = *current_;
    // The value counts as consumed from here on, whatever the outcome; `c` still refers to the
    // node.
    current_ = nullptr;
    auto by_text = [&](std::string_view word, bool bytes) -> Result<std::size_t> {
        // The result is the position of the word in `names`, and the match is exact, case
        // included.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].size() == word.size() && names[i] == word) return i;
        }
        // The comparison above used the raw bytes; the repaired text is for the message alone.
        const std::string shown = bytes ? lossy_text(word) : std::string(word);
        return ve_core::unexpected(data_error(json::unknown_variant_message(shown, names)));
    };
    if (c.kind() == Content::Kind::Text) return by_text(c.as_text(), false);
    if (c.kind() == Content::Kind::Bytes) return by_text(c.as_bytes(), true);
    if (c.kind() != Content::Kind::Map) return ve_core::unexpected(data_error(type_message(c, "string or map")));
    auto& entries = c.as_map();
    // The map form holds the variant as its one key and the payload as its value, so an empty map
    // or a second entry is refused.
    if (entries.size() != 1) return ve_core::unexpected(data_error(value_message(c, "map with a single key")));
    auto& [key, inner] = entries.front();
    Result<std::size_t> index = std::size_t{0};
    switch (key.kind()) {
        case Content::Kind::Text: index = by_text(key.as_text(), false); break;
        case Content::Kind::Bytes: index = by_text(key.as_bytes(), true); break;
        case Content::Kind::U64:
            // A numeric key is the variant's position: with 3 names, 0 to 2 are valid and 3 is an
            // error.
            if (key.as_u64() >= names.size()) {
                return ve_core::unexpected(data_error(
                    value_message(key, "variant index 0 <= i < " + std::to_string(names.size()))));
            }
            index = static_cast<std::size_t>(key.as_u64());
            break;
        default: return ve_core::unexpected(data_error(type_message(key, "variant identifier")));
    }
    // An unknown variant is reported before the payload is looked at, so it is the error shown
    // when both are wrong.
    if (!index) return index;
    // These variants carry no data, so the payload must be null or an empty map. With a known name
    // "a", a map of "a" to null passes, while "a" to 1 or to an empty sequence is a type error.
    const bool unit = inner.kind() == Content::Kind::Unit ||
                      (inner.kind() == Content::Kind::Map && inner.as_map().empty());
    if (!unit) return ve_core::unexpected(data_error(type_message(inner, "unit")));
    return index;
}

}  // namespace ve_tools
