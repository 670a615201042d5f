#pragma once
// Fixtures and result texts for the record tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ve_core/json/source.hpp"

namespace ve_project::testing {

inline std::string fixture(std::string_view name) {
    std::filesystem::path path(KESTROVA_TEST_DATA_DIR);
    path /= name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + std::string(name));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "ok", or the error's message without its position.
template <class T>
std::string message_of(const ve_core::json::Result<T>& r) {
    return r.has_value() ? std::string("ok") : r.error().message();
}

template <class T>
T value_of(ve_core::json::Result<T> r) {
    if (!r.has_value()) throw std::runtime_error(r.error().text());
    return std::move(*r);
}

}  // namespace ve_project::testing
