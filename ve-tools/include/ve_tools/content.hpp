#pragma once
// Buffered content: tool arguments held back before the tool's name is known,
// as a plain value tree. It exists only for this reader; nothing stores it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ve_core/json/source.hpp"
#include "ve_core/json/value.hpp"
#include "ve_tools/tool_params_error.hpp"

namespace ve_tools {

class Content;

// Bytes kept apart from text: they read as text only when valid UTF-8.
struct ContentBytes {
    std::string data;
    friend bool operator==(const ContentBytes&, const ContentBytes&) = default;
};
struct ContentUnit {
    friend bool operator==(const ContentUnit&, const ContentUnit&) = default;
};
using ContentSeq = std::vector<Content>;
// Entries in their given order; keys of any kind, repeats allowed.
using ContentMap = std::vector<std::pair<Content, Content>>;

class Content {
public:
    enum class Kind { Unit, Bool, U64, I64, F64, Text, Bytes, Seq, Map };

    Content() : v_(ContentUnit{}) {}
    static Content unit() { return Content(); }
    static Content boolean(bool b) { return Content(b); }
    static Content u64(std::uint64_t n) { return Content(n); }
    static Content i64(std::int64_t n) { return Content(n); }
    static Content f64(double d) { return Content(d); }
    static Content text(std::string s) { return Content(std::move(s)); }
    static Content bytes(std::string b) { return Content(ContentBytes{std::move(b)}); }
    static Content seq(ContentSeq s) { return Content(std::move(s)); }
    static Content map(ContentMap m) { return Content(std::move(m)); }

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
    double as_f64() const { return std::get<double>(v_); }
    std::string& as_text() { return std::get<std::string>(v_); }
    const std::string& as_text() const { return std::get<std::string>(v_); }
    std::string& as_bytes() { return std::get<ContentBytes>(v_).data; }
    const std::string& as_bytes() const { return std::get<ContentBytes>(v_).data; }
    ContentSeq& as_seq() { return std::get<ContentSeq>(v_); }
    const ContentSeq& as_seq() const { return std::get<ContentSeq>(v_); }
    ContentMap& as_map() { return std::get<ContentMap>(v_); }
    const ContentMap& as_map() const { return std::get<ContentMap>(v_); }

    friend bool operator==(const Content&, const Content&) = default;

private:
    template <class T>
    explicit Content(T v) : v_(std::move(v)) {}
    std::variant<ContentUnit, bool, std::uint64_t, std::int64_t, double, std::string, ContentBytes, ContentSeq,
                 ContentMap>
        v_;
};

// How content is named in error texts ("integer `5`", "byte array", ...).
std::string describe_content(const Content& c);

// A parsed value as content: texts moved in, objects in their key order.
Content json_value_to_content(ve_core::json::Value value);

// Content back into a value (the free-value fields). Bytes and keys that are
// not text fail; a repeated key keeps the later value; a NaN becomes null.
ve_core::expected<ve_core::json::Value, ToolParamsError> deserialize_json_value_from_content(Content content);

// The arguments of a tool without a record: only unit is accepted.
ve_core::expected<void, ToolParamsError> content_invalid_type(Content content, std::string_view type_name,
                                                              std::string_view variant_name);

// The record walk's source over content: keys may be text, bytes or a field's
// unsigned position; surplus elements are "{n} elements in sequence".
class ContentSource final : public ve_core::json::Source {
public:
    // `record_keys`: the keys of the record read from `root` in declared
    // order, so that an unsigned key n names field n (n at or beyond the
    // count names none).
    explicit ContentSource(Content& root, std::span<const std::string_view> record_keys = {}) noexcept
        : current_(&root), record_keys_(record_keys) {}
    ContentSource(const ContentSource&) = delete;
    ContentSource& operator=(const ContentSource&) = delete;

    using Error = ve_core::json::Error;
    template <class T>
    using Result = ve_core::json::Result<T>;

    int peek() override;
    Result<bool> read_null() override;
    Result<bool> read_bool(std::string_view expected) override;
    Result<std::string_view> read_string_view(std::string& scratch, std::string_view expected) override;
    Result<ve_core::json::Number> read_number(std::string_view expected) override;
    Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected) override;
    Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected) override;
    Result<__int128> read_i128() override;
    Result<double> read_f64(std::string_view expected) override;
    Result<float> read_f32(std::string_view expected) override;

    Result<void> begin_array(std::string_view expected) override;
    Result<bool> next_element(bool& first) override;
    Result<void> end_array() override;
    Result<void> begin_object(std::string_view expected) override;
    Result<std::optional<std::string_view>> next_key(bool& first, std::string& scratch) override;
    Result<void> expect_colon() override { return {}; }
    Result<void> end_object() override;
    Result<void> skip_value() override;

    Error invalid_type(std::string_view expected) override;
    Error error_here(std::string_view message, ve_core::json::ErrorKind kind) override;
    Error error_at_last_value(std::string message) override;
    Error error_at_last_key(std::string message) override;
    Error error_at_previous(std::string message) override;

    Result<void> read_string_into(std::string& out, std::string_view expected) override;
    Result<void> read_free_value(ve_core::json::Value& out) override;
    Result<std::size_t> read_variant(std::span<const std::string_view> names) override;
    std::size_t element_count_hint() override;

private:
    struct Frame {
        ContentSeq* seq = nullptr;
        ContentMap* map = nullptr;
        std::size_t index = 0;
    };
    Error type_error(std::string_view expected) const;

    Content* current_;
    std::span<const std::string_view> record_keys_;
    std::vector<Frame> frames_;
};

}  // namespace ve_tools
