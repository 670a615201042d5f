#pragma once
// fmt support for engine types: "{}" writes a type's text form (`to_string`) and
// "{:?}" its Debug form (`debug_string`), both found by argument-dependent lookup.
#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace vesk {

template <class T>
struct DisplayDebugFormatter {
    bool debug = false;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') {
            debug = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') {
            throw fmt::format_error("vesk types take only {} or {:?}");
        }
        return it;
    }

    template <class Ctx>
    auto format(const T& value, Ctx& ctx) const {
        std::string text = debug ? debug_string(value) : to_string(value);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

}  // namespace vesk

#define VESK_FORMATTER(Type) \
    template <>              \
    struct fmt::formatter<Type> : ::vesk::DisplayDebugFormatter<Type> {}
