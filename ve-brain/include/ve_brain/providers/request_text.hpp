#pragma once
// Request bodies that carry media are written by hand in two passes over one
// writing function: the first measures, the second writes into a buffer reserved
// to that exact size. Media bytes are encoded as base64 straight into the body,
// so a large video is held once as bytes and once as body text, never more.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ve_brain::providers {

class BodySink {
public:
    // Measures only when `out` is null.
    explicit BodySink(std::string* out = nullptr) noexcept : out_(out) {}

    // JSON punctuation and keys written as they stand.
    void raw(std::string_view text);
    // A JSON string literal of `text`, escaped.
    void quoted(std::string_view text);
    // A JSON string literal of the bytes' standard padded base64.
    void base64(std::span<const std::uint8_t> bytes);
    void integer(std::int64_t value);
    // Shortest text that reads back as the same float.
    void number(float value);

    std::size_t size() const noexcept { return size_; }

private:
    std::string* out_;
    std::size_t size_ = 0;
};

// Runs `write(sink)` once to measure and once to write; one allocation.
template <class Write>
std::string write_body(Write&& write) {
    BodySink measure;
    write(measure);
    std::string out;
    out.reserve(measure.size());
    BodySink sink(&out);
    write(sink);
    return out;
}

}  // namespace ve_brain::providers
