#include "ve_brain/providers/request_text.hpp"

#include <charconv>

#include <fmt/format.h>

#include "ve_core/base64.hpp"
#include "ve_core/json/string_escape.hpp"

namespace ve_brain::providers {
namespace {

// The length of the JSON literal that append_quoted writes for `text`.
std::size_t quoted_size(std::string_view text) noexcept {
    std::size_t n = 2;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') n += 2;
        else if (c < 0x20) n += 6;
        else n += 1;
    }
    return n;
}

}  // namespace

void BodySink::raw(std::string_view text) {
    size_ += text.size();
    if (out_) out_->append(text);
}

void BodySink::quoted(std::string_view text) {
    size_ += quoted_size(text);
    if (out_) ve_core::json::append_quoted(*out_, text);
}

void BodySink::base64(std::span<const std::uint8_t> bytes) {
    size_ += ve_core::base64::encoded_size(bytes.size()) + 2;
    if (out_) {
        out_->push_back('"');
        ve_core::base64::encode_append(*out_, bytes);
        out_->push_back('"');
    }
}

void BodySink::integer(std::int64_t value) {
    const fmt::format_int text(value);
    raw(std::string_view(text.data(), text.size()));
}

void BodySink::number(float value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    raw(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

}  // namespace ve_brain::providers
