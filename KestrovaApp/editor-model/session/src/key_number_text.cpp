/*
 * Writes a double as the shortest fixed decimal that reads back as the same value, with ".0" added
 * to whole numbers.
 */
#include "editor_model/session/key_number_text.hpp"

#include <charconv>
#include <system_error>

namespace kestrova::editor_model {

void appendKeyNumber(std::string& out, double value) {
    // The largest doubles take a little over 300 digits in fixed form.
    char number[400];
    auto written = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed);
    if (written.ec != std::errc()) return;
    const std::string_view text(number, static_cast<std::size_t>(written.ptr - number));
    out += text;
    // The letters catch "inf" and "nan", which take no fraction; 30 has no match and becomes
    // "30.0".
    if (text.find_first_of(".ein") == std::string_view::npos) out += ".0";
}

std::string keyNumberText(double value) {
    std::string out;
    appendKeyNumber(out, value);
    return out;
}

}  // namespace kestrova::editor_model
