/*
 * Converts between text and the store's byte types for the tests; a span from `s` only points into
 * its text, so the text must outlive it.
 */
#pragma once
// Small helpers of the key-value store tests.
#include <string>
#include <string_view>

#include "vesk/history/kv/shared_bytes.hpp"

namespace vesk::testing {

inline SharedBytes b(std::string_view text) { return SharedBytes::from_text(text); }
inline ByteSpan s(std::string_view text) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline std::string text(const SharedBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace vesk::testing
