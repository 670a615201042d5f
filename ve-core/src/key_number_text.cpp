/*
 * Writes a double in fixed notation, without an exponent, so that a finite value always shows a
 * decimal point.
 */
#include "ve_core/key_number_text.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

namespace ve_core {

void append_key_number(std::string& out, double value) {
    // The largest doubles take a little over 300 digits in fixed form.
    char number[400];
    auto written = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed);
    if (written.ec != std::errc()) return;
    const std::string_view text(number, static_cast<std::size_t>(written.ptr - number));
    out += text;
    // 2 becomes "2.0" and 0.5 stays as it is; the letters catch "inf" and "nan", which get no
    // suffix.
    if (text.find_first_of(".ein") == std::string_view::npos) out += ".0";
}

std::string key_number_text(double value) {
    std::string out;
    append_key_number(out, value);
    return out;
}

}  // namespace ve_core
