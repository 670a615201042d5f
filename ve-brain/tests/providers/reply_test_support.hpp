/*
 * Loads recorded replies and reduces a read to one comparable string. outcome relies on read_both,
 * which parses the same input twice and records a test failure if success, value or error differ.
 */
#pragma once
// Reading a reply through both entry points (text and bytes), which must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace reply_test {

// Binary mode keeps the recorded bytes as they are. A missing or empty file is reported as a
// failure, but the empty string is still returned and the test goes on.
inline std::string fixture(std::string_view name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/replies/" + std::string(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    EXPECT_FALSE(out.str().empty()) << name;
    return out.str();
}

template <class T>
auto read_both(std::string_view text) {
    auto from_text = T::from_json_text(text);
    auto from_bytes =
        T::from_json_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(from_text.has_value(), from_bytes.has_value()) << text;
    // When only one side succeeded neither branch runs, as there is no pair to compare; the check
    // above has already reported it.
    if (from_text.has_value() && from_bytes.has_value()) {
        EXPECT_TRUE(*from_text == *from_bytes) << text;
    } else if (!from_text.has_value() && !from_bytes.has_value()) {
        EXPECT_EQ(from_text.error(), from_bytes.error()) << text;
    }
    return from_text;
}

// "ok", or the failure's whole text with its position.
template <class T>
std::string outcome(std::string_view text) {
    auto r = read_both<T>(text);
    return r.has_value() ? std::string("ok") : r.error().text();
}

}  // namespace reply_test
