#pragma once
// Builds JSON text in the compact layout (no whitespace at all) or the pretty
// layout (two-space indent, one member or element per line, "{}" and "[]" for
// empty containers, no final line feed).
//
// A value that cannot be written (a string, key or path that is not UTF-8, or
// whatever a record writer refuses through fail()) fails the whole write:
// finish() then returns the first such error and no text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/json/error.hpp"
#include "ve_core/json/number.hpp"
#include "ve_core/json/timestamp.hpp"

namespace ve_core::json {

class Value;

enum class Layout { Compact, Pretty };

class Writer {
public:
    explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}
    // Writes into `buffer` (emptied first), keeping its capacity: callers that
    // write often hand the same buffer back through take().
    Writer(Layout layout, std::string buffer) : layout_(layout), out_(std::move(buffer)) { out_.clear(); }
    // Writes after what `buffer` already holds, so a value can be written
    // straight into a larger text without a copy.
    struct Append {};
    Writer(Layout layout, std::string buffer, Append) : layout_(layout), out_(std::move(buffer)) {}

    void begin_object();
    // The key of the next member; its value follows with one of the value calls.
    // A key that is not UTF-8 fails the write like a string.
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void i128(__int128 v);
    void f64(double v);  // `null` when not finite
    void f32(float v);   // `null` when not finite
    // A number the reader needs back: not finite fails the write with
    // "number `{key}` is not finite", the key of the innermost object member.
    void required_f64(double v);
    void required_f32(float v);
    void number(const Number& n);
    // Fails the write with "string contains invalid UTF-8 characters" when the
    // bytes are not UTF-8: no reader would take the text back. The text so far
    // (text(), take()) then holds U+FFFD for each bad sequence.
    void string(std::string_view s);
    // Fails the write with "path contains invalid UTF-8 characters" when the
    // path's bytes are not UTF-8 (repaired in the text like a string).
    void path(std::string_view bytes);
    void timestamp(const Timestamp& t);
    void value(const Value& v);

    // Records the first failure; later calls still append but finish() fails.
    void fail(Error e);
    bool failed() const noexcept { return error_.has_value(); }

    ve_core::expected<std::string, Error> finish() &&;
    // The text so far (for writers that cannot fail).
    const std::string& text() const noexcept { return out_; }
    std::string take() && noexcept { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

private:
    void before_value();
    void newline_indent(std::size_t depth);
    void open(char bracket, bool object);
    void close(char bracket);
    std::string_view innermost_key() const noexcept;
    // The quoted literal of `text`; fails the write with `not_utf8` when it is
    // not UTF-8 (the literal then has U+FFFD for each bad sequence).
    void append_checked(std::string_view text, std::string_view not_utf8);

    // One per open container. The first few live inside the writer, so writing a
    // record of ordinary depth allocates nothing beyond the text.
    struct Open {
        std::string_view key;  // current member key (objects only)
        bool object = false;
        bool has_members = false;
    };
    static constexpr std::size_t inline_depth = 12;
    Open& at(std::size_t i) noexcept { return i < inline_depth ? shallow_[i] : deep_[i - inline_depth]; }
    const Open& at(std::size_t i) const noexcept { return i < inline_depth ? shallow_[i] : deep_[i - inline_depth]; }

    Layout layout_;
    std::string out_;
    std::array<Open, inline_depth> shallow_{};
    std::vector<Open> deep_;  // containers nested deeper than inline_depth
    std::size_t depth_ = 0;
    bool after_key_ = false;
    std::optional<Error> error_;
};

// A free value in either layout. These cannot report a failure: a string or
// key that is not UTF-8 is written with U+FFFD for each maximal invalid
// subpart (ve_core::utf8::lossy's rule), keys that then read alike as one
// member (the later value), so the text always reads back. To refuse such a
// value instead, go through Writer and finish().
std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);

}  // namespace ve_core::json
