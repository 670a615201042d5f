#include "ve_core/json/writer.hpp"

#include <cmath>
#include <cstring>

#include "ve_core/json/number_format.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/string_scan.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/utf8.hpp"
#include "text_sink.hpp"

namespace ve_core::json {

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ == 0) return;
    Open& top = at(depth_ - 1);
    if (top.has_members) out_.push_back(',');
    top.has_members = true;
    if (layout_ == Layout::Pretty) newline_indent(depth_);
}

void Writer::open(char bracket, bool object) {
    before_value();
    out_.push_back(bracket);
    const Open fresh{{}, object, false};
    if (depth_ < inline_depth) {
        shallow_[depth_] = fresh;
    } else {
        deep_.push_back(fresh);
    }
    ++depth_;
}

void Writer::close(char bracket) {
    bool had = false;
    if (depth_ > 0) {
        had = at(depth_ - 1).has_members;
        --depth_;
        if (depth_ >= inline_depth) deep_.pop_back();
    }
    if (had && layout_ == Layout::Pretty) newline_indent(depth_);
    out_.push_back(bracket);
}

std::string_view Writer::innermost_key() const noexcept {
    for (std::size_t i = depth_; i > 0; --i) {
        if (at(i - 1).object) return at(i - 1).key;
    }
    return {};
}

void Writer::begin_object() { open('{', true); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('[', false); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view k) {
    before_value();
    for (std::size_t i = depth_; i > 0; --i) {
        if (at(i - 1).object) {
            at(i - 1).key = k;
            break;
        }
    }
    append_checked(k, msg::string_not_utf8);
    if (layout_ == Layout::Pretty) {
        out_.append(": ");
    } else {
        out_.push_back(':');
    }
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
}

void Writer::u64(std::uint64_t v) {
    before_value();
    append_u64(out_, v);
}

void Writer::i64(std::int64_t v) {
    before_value();
    append_i64(out_, v);
}

void Writer::i128(__int128 v) {
    before_value();
    append_i128(out_, v);
}

void Writer::f64(double v) {
    before_value();
    append_f64(out_, v);
}

void Writer::f32(float v) {
    before_value();
    append_f32(out_, v);
}

void Writer::required_f64(double v) {
    if (!std::isfinite(v)) {
        fail(Error(ErrorKind::Write,
                   "number `" + std::string(innermost_key()) +
                       "` is not finite"));
    }
    f64(v);
}

void Writer::required_f32(float v) {
    if (!std::isfinite(v)) {
        fail(Error(ErrorKind::Write,
                   "number `" + std::string(innermost_key()) +
                       "` is not finite"));
    }
    f32(v);
}

void Writer::number(const Number& n) {
    switch (n.kind()) {
        case Number::Kind::U64: u64(n.u64()); break;
        case Number::Kind::I64: i64(n.i64()); break;
        case Number::Kind::F64: f64(n.f64()); break;
    }
}

void Writer::append_checked(std::string_view text, std::string_view not_utf8) {
    // Repaired as well as refused: a caller that takes the text anyway still
    // gets text every reader takes.
    if (!append_quoted_lossy(out_, text)) fail(Error(ErrorKind::Write, std::string(not_utf8)));
}

void Writer::string(std::string_view s) {
    before_value();
    append_checked(s, msg::string_not_utf8);
}

void Writer::path(std::string_view bytes) {
    before_value();
    append_checked(bytes, msg::path_not_utf8);
}

void Writer::timestamp(const Timestamp& t) {
    before_value();
    out_.push_back('"');
    append_timestamp(out_, t);
    out_.push_back('"');
}

namespace {

// A whole value below the writer's position: its containers never reach the
// writer's stack of open ones, and its text goes straight into the buffer, so
// each element costs its text and little else. Gives false when a string or
// key was not UTF-8 (written repaired).
class TreeWriter {
public:
    TreeWriter(std::string& out, Layout layout) : sink_(out), pretty_(layout == Layout::Pretty) {}

    // `depth` containers are open around `v`.
    bool put(const Value& v, std::size_t depth) {
        put_value(v, depth);
        return valid_;
    }

private:
    void put_value(const Value& v, std::size_t depth) {
        switch (v.kind()) {
            case Value::Kind::Null: put_word("null"); return;
            case Value::Kind::Bool: put_word(v.as_bool() ? std::string_view("true") : std::string_view("false")); return;
            case Value::Kind::Number: put_number(v.as_number()); return;
            case Value::Kind::String: put_string(v.as_string()); return;
            case Value::Kind::Array: {
                const Array& items = v.as_array();
                sink_.put('[');
                bool first = true;
                for (const Value& e : items) {
                    if (!first) sink_.put(',');
                    first = false;
                    line(depth + 1);
                    put_value(e, depth + 1);
                }
                if (!items.empty()) line(depth);
                sink_.put(']');
                return;
            }
            case Value::Kind::Object: {
                const Object& members = v.as_object();
                sink_.put('{');
                bool first = true;
                for (const auto& [k, e] : members) {
                    if (!first) sink_.put(',');
                    first = false;
                    line(depth + 1);
                    put_string(k);
                    if (pretty_) {
                        sink_.append(": ", 2);
                    } else {
                        sink_.put(':');
                    }
                    put_value(e, depth + 1);
                }
                if (!members.empty()) line(depth);
                sink_.put('}');
                return;
            }
        }
    }

    void put_word(std::string_view w) { sink_.append(w); }

    void put_string(const String& s) {
#if defined(__SSE2__)
        // A short text held inline, with nothing to escape or check, goes in
        // as one sixteen-byte copy; the bytes past it are written over next.
        if (s.held_inline()) {
            const std::size_t n = s.size();
            const unsigned stops = detail::stop_mask16<detail::Stop::EscapesAndNonAscii>(s.data());
            if ((stops & ((1u << n) - 1)) == 0) {
                char* p = sink_.room(18);
                *p = '"';
                std::memcpy(p + 1, s.data(), 16);
                p[n + 1] = '"';
                sink_.done(p + n + 2);
                return;
            }
        }
#endif
        if (!detail::put_quoted_lossy(sink_, s.view())) valid_ = false;
    }

    void put_number(const Number& n) {
        char* p = sink_.room(max_number_text);
        switch (n.kind()) {
            case Number::Kind::U64: p = write_u64(p, n.u64()); break;
            case Number::Kind::I64: p = write_i64(p, n.i64()); break;
            case Number::Kind::F64: p = write_f64(p, n.f64()); break;
        }
        sink_.done(p);
    }

    // The pretty layout starts each member or element on a line of its own.
    void line(std::size_t depth) {
        if (!pretty_) return;
        char* p = sink_.room(1 + 2 * depth);
        *p++ = '\n';
        std::memset(p, ' ', 2 * depth);
        sink_.done(p + 2 * depth);
    }

    detail::TextSink sink_;
    bool pretty_;
    bool valid_ = true;
};

}  // namespace

void Writer::value(const Value& v) {
    before_value();
    bool valid = false;
    {
        TreeWriter tree(out_, layout_);
        valid = tree.put(v, depth_);
    }
    if (!valid) fail(Error(ErrorKind::Write, std::string(msg::string_not_utf8)));
}

void Writer::fail(Error e) {
    if (!error_) error_ = std::move(e);
}

ve_core::expected<std::string, Error> Writer::finish() && {
    if (error_) return ve_core::unexpected(std::move(*error_));
    return std::move(out_);
}

namespace {

// Roughly the size of the text of `v`, from above for most documents: reserved
// once, it spares growing a large text again and again (each step copies all
// of it and touches fresh pages), while reserved room never written costs no
// page. A long array or object is judged by evenly spread members, so the
// estimate reads a small part of a large tree instead of walking it twice;
// where it falls short the text still grows.
constexpr std::size_t sampled_members = 16;

std::size_t estimated_size(const Value& v, Layout layout, std::size_t depth);

// The estimate of `count` members of which `member_size(i)` estimates one.
template <class MemberSize>
std::size_t estimated_members(std::size_t count, const MemberSize& member_size) {
    if (count <= 2 * sampled_members) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) n += member_size(i);
        return n;
    }
    std::size_t sampled = 0;
    for (std::size_t k = 0; k < sampled_members; ++k) sampled += member_size(k * count / sampled_members);
    // A quarter more than the samples say: a little unused room is far cheaper
    // than one more copy of the whole text.
    return sampled * count / sampled_members + sampled * count / (4 * sampled_members);
}

std::size_t estimated_size(const Value& v, Layout layout, std::size_t depth) {
    // A member or element in the pretty layout starts a line at its depth.
    const std::size_t line = layout == Layout::Pretty ? 1 + 2 * (depth + 1) : 0;
    switch (v.kind()) {
        case Value::Kind::Null: return 4;
        case Value::Kind::Bool: return 5;
        // Most numbers are short; the few long ones are made up by the rest.
        case Value::Kind::Number: return v.as_number().kind() == Number::Kind::F64 ? 20 : 8;
        case Value::Kind::String: return v.as_string().size() + 2;
        case Value::Kind::Array: {
            const Array& items = v.as_array();
            return 2 + line + estimated_members(items.size(), [&](std::size_t i) {
                       return 1 + line + estimated_size(items[i], layout, depth + 1);
                   });
        }
        case Value::Kind::Object: {
            const Object& members = v.as_object();
            const auto* first = members.begin();
            return 2 + line + estimated_members(members.size(), [&](std::size_t i) {
                       const auto& [k, e] = first[i];
                       return k.size() + 5 + line + estimated_size(e, layout, depth + 1);
                   });
        }
    }
    return 0;
}

// `v` with each string and key that is not UTF-8 made so, every bad sequence as U+FFFD.
Value with_valid_text(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::String: {
            const std::string_view text = v.as_string().view();
            return utf8::is_valid(text) ? v : Value(utf8::lossy(text));
        }
        case Value::Kind::Array: {
            Array out;
            out.reserve(v.as_array().size());
            for (const auto& e : v.as_array()) out.push_back(with_valid_text(e));
            return Value(std::move(out));
        }
        case Value::Kind::Object: {
            Object out;
            out.reserve(v.as_object().size());
            for (const auto& [k, e] : v.as_object()) {
                out.insert_or_assign(utf8::is_valid(k) ? k : utf8::lossy(k), with_valid_text(e));
            }
            return Value(std::move(out));
        }
        default: return v;
    }
}

std::string write_in(Layout layout, const Value& v) {
    Writer w(layout);
    w.reserve(estimated_size(v, layout, 0));
    w.value(v);
    // These callers have no way to hear of a failure, and the only one a value can
    // meet is text that is not UTF-8: such text is written with its bad sequences
    // replaced, so every reader takes the result back. The writer repaired it in
    // place already, but keys differing only in their bad bytes would then stand
    // twice, perhaps out of order: written again from texts made valid first.
    if (w.failed()) return write_in(layout, with_valid_text(v));
    return std::move(w).take();
}

}  // namespace

std::string write_compact(const Value& v) { return write_in(Layout::Compact, v); }

std::string write_pretty(const Value& v) { return write_in(Layout::Pretty, v); }

}  // namespace ve_core::json
