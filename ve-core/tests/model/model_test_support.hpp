#pragma once
// Reading a whole document with one of the model's readers, for tests.
#include <string>
#include <string_view>

#include "ve_core/json/reader.hpp"

namespace ve_core::testing {

// "ok", or the error text with its position.
template <class F>
std::string read_result(std::string_view text, F read) {
    auto v = json::read_document(text, [&](json::Reader& r) { return read(r); });
    return v.has_value() ? std::string("ok") : v.error().text();
}

// The error text without its position.
template <class F>
std::string read_message(std::string_view text, F read) {
    auto v = json::read_document(text, [&](json::Reader& r) { return read(r); });
    return v.has_value() ? std::string("ok") : v.error().message();
}

template <class T, class F>
T read_ok(std::string_view text, F read) {
    auto v = json::read_document(text, [&](json::Reader& r) { return read(r); });
    if (!v) throw std::runtime_error(v.error().text());
    return *v;
}

}  // namespace ve_core::testing
