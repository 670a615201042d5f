/*
 * Hands out the values of an already built JSON tree one call at a time. `current_` points at the
 * value to be read next; a successful read sets it to null, so each value is taken once, and
 * next_element or next_key points it at a child. Open arrays and objects sit on a stack of frames
 * that remember how far iteration has got. Begin, next and end calls must therefore nest properly.
 * Some reads move text or whole subtrees out, so the tree must outlive the source and is used up
 * by it.
 */
#include "ve_core/json/value_source.hpp"

#include <cmath>
#include <limits>

#include "ve_core/json/data_error.hpp"
#include "ve_core/json/kinds.hpp"

namespace ve_core::json {

Unexpected describe_value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return Unexpected::null();
        case Value::Kind::Bool: return Unexpected::boolean(v.as_bool());
        case Value::Kind::Number: {
            const Number& n = v.as_number();
            switch (n.kind()) {
                case Number::Kind::U64: return Unexpected::unsigned_integer(n.u64());
                case Number::Kind::I64: return Unexpected::signed_integer(n.i64());
                case Number::Kind::F64: return Unexpected::floating(n.f64());
            }
            // Reached only if the number's kind is none of the three above; it gives every path a
            // return value.
            return Unexpected::floating(n.to_f64());
        }
        case Value::Kind::String: return Unexpected::string(v.as_string().str());
        case Value::Kind::Array: return Unexpected::sequence();
        case Value::Kind::Object: return Unexpected::map();
    }
    return Unexpected::null();
}

namespace {

Error data_error(std::string message) { return Error(ErrorKind::Data, std::move(message)); }

Error missing_value() { return Error(ErrorKind::Eof, std::string(msg::eof_value)); }

}  // namespace

// Needs at least one open container. The outermost levels live in `frames_` and deeper ones in
// `more_frames_`: with N slots, depth N is `frames_[N - 1]` and depth N + 1 is the back of
// `more_frames_`.
ValueSource::Frame& ValueSource::top() {
    return depth_ <= frames_.size() ? frames_[depth_ - 1] : more_frames_.back();
}

void ValueSource::push(Frame f) {
    // The depth before the push is the index of the new frame, and a slot left over from a closed
    // container is simply overwritten.
    if (depth_ < frames_.size()) {
        frames_[depth_] = f;
    } else {
        more_frames_.push_back(f);
    }
    ++depth_;
}

void ValueSource::pop() {
    // Tested before the decrement, because it is the old depth that tells where the top frame
    // lives.
    if (depth_ > frames_.size()) more_frames_.pop_back();
    --depth_;
}

// Leaves `current_` alone, so a reader that fails on the type has not consumed the value. With no
// current value the error is of kind Eof instead of Data.
Error ValueSource::type_error(std::string_view expected) const {
    if (current_ == nullptr) return missing_value();
    return data_error(invalid_type_message(describe_value(*current_), expected));
}

// Answers with the character that the value's JSON text could start with, or -1 when there is
// nothing to read. '0' stands for every number without a minus sign.
int ValueSource::peek() {
    if (current_ == nullptr) return -1;
    switch (current_->kind()) {
        case Value::Kind::Null: return 'n';
        case Value::Kind::Bool: return current_->as_bool() ? 't' : 'f';
        case Value::Kind::Number: {
            const Number& n = current_->as_number();
            // signbit rather than a comparison with zero, so that -0.0 also gives '-'.
            return n.is_i64() || (n.is_f64() && std::signbit(n.f64())) ? '-' : '0';
        }
        case Value::Kind::String: return '"';
        case Value::Kind::Array: return '[';
        case Value::Kind::Object: return '{';
    }
    return -1;
}

// False is not an error: the value stays current and can be read as something else.
Result<bool> ValueSource::read_null() {
    if (current_ == nullptr || !current_->is_null()) return false;
    current_ = nullptr;
    return true;
}

Result<bool> ValueSource::read_bool(std::string_view expected) {
    if (current_ == nullptr || !current_->is_bool()) return ve_core::unexpected(type_error(expected));
    bool b = current_->as_bool();
    current_ = nullptr;
    return b;
}

// The view points into the tree's own string, so nothing is copied and the scratch string stays
// unused.
Result<std::string_view> ValueSource::read_string_view(std::string&, std::string_view expected) {
    if (current_ == nullptr || !current_->is_string()) return ve_core::unexpected(type_error(expected));
    std::string_view text = current_->as_string();
    current_ = nullptr;
    return text;
}

Result<void> ValueSource::read_string_into(std::string& out, std::string_view expected) {
    if (current_ == nullptr || !current_->is_string()) return ve_core::unexpected(type_error(expected));
    // Moves the text out of the tree, so this string must not be read from the tree again.
    out = std::move(current_->as_string()).str();
    current_ = nullptr;
    return {};
}

Result<void> ValueSource::read_free_value(Value& out) {
    if (current_ == nullptr) return ve_core::unexpected(missing_value());
    // Takes the whole subtree by move, leaving a moved-from value in its place.
    out = std::move(*current_);
    current_ = nullptr;
    return {};
}

Result<Number> ValueSource::read_number(std::string_view expected) {
    if (current_ == nullptr || !current_->is_number()) return ve_core::unexpected(type_error(expected));
    Number n = current_->as_number();
    current_ = nullptr;
    return n;
}

// A floating number is a type error even when whole, such as 3.0, and stays current. An integer
// out of range is consumed and reported as an invalid value: with a max of 255, both 256 and -1
// end there.
Result<std::uint64_t> ValueSource::read_unsigned(std::uint64_t max, std::string_view expected) {
    if (current_ == nullptr || !current_->is_number()) return ve_core::unexpected(type_error(expected));
    const Number n = current_->as_number();
    if (n.is_f64()) return ve_core::unexpected(type_error(expected));
    current_ = nullptr;
    // Rejected without looking at the value: this class counts on I64 being used for negative
    // numbers only, with the rest held as U64.
    if (n.is_i64()) {
        return ve_core::unexpected(data_error(invalid_value_message(Unexpected::signed_integer(n.i64()), expected)));
    }
    if (n.u64() > max) {
        return ve_core::unexpected(data_error(invalid_value_message(Unexpected::unsigned_integer(n.u64()), expected)));
    }
    return n.u64();
}

Result<std::int64_t> ValueSource::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
    if (current_ == nullptr || !current_->is_number()) return ve_core::unexpected(type_error(expected));
    const Number n = current_->as_number();
    if (n.is_f64()) return ve_core::unexpected(type_error(expected));
    current_ = nullptr;
    if (n.is_u64()) {
        // Compared as unsigned before the cast, so a number above the int64 range cannot wrap to a
        // negative one. This needs `max` to be zero or more.
        if (n.u64() > static_cast<std::uint64_t>(max)) {
            return ve_core::unexpected(
                data_error(invalid_value_message(Unexpected::unsigned_integer(n.u64()), expected)));
        }
        return static_cast<std::int64_t>(n.u64());
    }
    // Only the lower bound matters here, since a negative number cannot exceed a `max` that is not
    // negative.
    if (n.i64() < min) {
        return ve_core::unexpected(data_error(invalid_value_message(Unexpected::signed_integer(n.i64()), expected)));
    }
    return n.i64();
}

Result<__int128> ValueSource::read_i128() {
    if (current_ == nullptr || !current_->is_number() || current_->as_number().is_f64()) {
        return ve_core::unexpected(type_error("i128"));
    }
    const Number n = current_->as_number();
    current_ = nullptr;
    // Both 64-bit kinds fit in 128 bits, so no range check is needed.
    return n.is_u64() ? static_cast<__int128>(n.u64()) : static_cast<__int128>(n.i64());
}

Result<double> ValueSource::read_f64(std::string_view expected) {
    if (current_ == nullptr || !current_->is_number()) return ve_core::unexpected(type_error(expected));
    const double d = current_->as_number().to_f64();
    current_ = nullptr;
    return d;
}

Result<float> ValueSource::read_f32(std::string_view expected) {
    if (current_ == nullptr || !current_->is_number()) return ve_core::unexpected(type_error(expected));
    const Number n = current_->as_number();
    current_ = nullptr;
    // Straight from the integer: going through a double would round twice.
    switch (n.kind()) {
        case Number::Kind::U64: return static_cast<float>(n.u64());
        case Number::Kind::I64: return static_cast<float>(n.i64());
        case Number::Kind::F64: break;
    }
    const double d = n.f64();
    // Halfway between the largest float and the next power of two rounds up
    // to an infinity; the field kind decides what to keep of that.
    if (std::fabs(d) >= 0x1.ffffffp127) {
        // The sign is kept, so 1e39 gives inf and -1e39 gives -inf. A NaN fails the comparison
        // above and goes on to the plain cast.
        constexpr float inf = std::numeric_limits<float>::infinity();
        return std::signbit(d) ? -inf : inf;
    }
    return static_cast<float>(d);
}

Result<void> ValueSource::begin_array(std::string_view expected) {
    if (current_ == nullptr || !current_->is_array()) return ve_core::unexpected(type_error(expected));
    Frame f;
    f.array = &current_->as_array();
    // No element is current until next_element is called.
    current_ = nullptr;
    push(f);
    return {};
}

std::size_t ValueSource::element_count_hint() {
    if (depth_ == 0) return 0;
    Frame& f = top();
    // Counts what is left, not the full length: 5 elements with 2 already handed out give 3. An
    // object on top gives 0.
    return f.array != nullptr ? f.array->size() - f.index : 0;
}

Result<bool> ValueSource::next_element(bool& first) {
    first = false;
    Frame& f = top();
    if (f.array == nullptr || f.index >= f.array->size()) {
        current_ = nullptr;
        return false;
    }
    // The index moves on before the element is read, so an element the caller ignores is passed
    // over by the next call.
    current_ = &(*f.array)[f.index++];
    return true;
}

Result<void> ValueSource::end_array() {
    Frame& f = top();
    current_ = nullptr;
    if (f.array != nullptr && f.index < f.array->size()) {
        // Read before pop, which may destroy the frame that `f` refers to. The frame goes on the
        // error path too, which keeps the stack balanced. Reading 2 of 3 elements reports length
        // 3.
        const std::size_t length = f.array->size();
        pop();
        return ve_core::unexpected(data_error(invalid_length_message(length, "fewer elements in array")));
    }
    pop();
    return {};
}

Result<void> ValueSource::begin_object(std::string_view expected) {
    if (current_ == nullptr || !current_->is_object()) return ve_core::unexpected(type_error(expected));
    Frame f;
    f.object = &current_->as_object();
    f.next = f.object->begin();
    current_ = nullptr;
    push(f);
    return {};
}

Result<std::optional<std::string_view>> ValueSource::next_key(bool& first, std::string&) {
    first = false;
    Frame& f = top();
    if (f.object == nullptr || f.next == f.object->end()) {
        current_ = nullptr;
        return std::optional<std::string_view>();
    }
    // Steps the frame on first, then makes the member's value current; the returned key is a view
    // into the tree.
    auto it = f.next++;
    current_ = &it->second;
    return std::optional<std::string_view>(std::string_view(it->first));
}

// Unlike end_array, accepts members that were not visited.
Result<void> ValueSource::end_object() {
    current_ = nullptr;
    pop();
    return {};
}

// Forgetting the pointer skips a whole subtree, as there is no text to scan past.
Result<void> ValueSource::skip_value() {
    current_ = nullptr;
    return {};
}

// Consumes the value, unlike type_error, which has to run first because it describes `*current_`.
Error ValueSource::invalid_type(std::string_view expected) {
    Error e = type_error(expected);
    current_ = nullptr;
    return e;
}

// A tree has no text positions, so this and the next three functions carry only the message.
Error ValueSource::error_here(std::string_view message, ErrorKind kind) { return Error(kind, std::string(message)); }
Error ValueSource::error_at_last_value(std::string message) { return data_error(std::move(message)); }
Error ValueSource::error_at_last_key(std::string message) { return data_error(std::move(message)); }
Error ValueSource::error_at_previous(std::string message) { return data_error(std::move(message)); }

// Accepts a variant as a bare string or as an object with one member whose value is null, so "a"
// and {"a": null} select the same name.
Result<std::size_t> ValueSource::read_variant(std::span<const std::string_view> names) {
    if (current_ == nullptr) return ve_core::unexpected(missing_value());
    Value& v = *current_;
    if (v.is_string()) {
        current_ = nullptr;
        return match_variant(*this, v.as_string(), names);
    }
    if (!v.is_object()) {
        Error e = type_error("string or map");
        current_ = nullptr;
        return ve_core::unexpected(e);
    }
    current_ = nullptr;
    // The member count is judged before the key.
    Object& members = v.as_object();
    if (members.size() != 1) {
        return ve_core::unexpected(data_error(invalid_value_message(Unexpected::map(), "map with a single key")));
    }
    auto& [key, inner] = *members.begin();
    auto index = match_variant(*this, key, names);
    if (!index) return index;
    // Checked after the key, so an unknown name is reported ahead of a bad content value.
    if (!inner.is_null()) return ve_core::unexpected(data_error(invalid_type_message(describe_value(inner), "unit")));
    return index;
}

}  // namespace ve_core::json
