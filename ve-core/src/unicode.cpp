#include "ve_core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "ve_core/utf8.hpp"

namespace ve_core::unicode {

std::string upper_first(std::string_view text) {
    if (text.empty()) return {};
    if (!utf8::is_valid(text)) return upper_first(utf8::lossy(text));
    const auto first = static_cast<unsigned char>(text[0]);
    std::string out;
    out.reserve(text.size() + 2);
    std::size_t pos = 0;
    if (first < 0x80) {
        out.push_back(first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : static_cast<char>(first));
        pos = 1;
    } else {
        const char32_t c = utf8::decode_at(text, pos);
        UChar source[2];
        int32_t source_length = 0;
        UBool error = false;
        U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
        // A full mapping expands one code point to at most three.
        UChar upper[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strToUpper(upper, 8, source, source_length, "", &status);
        if (U_FAILURE(status) || error) {
            utf8::append(out, c);
        } else {
            for (int32_t i = 0; i < n;) {
                UChar32 u;
                U16_NEXT(upper, i, n, u);
                utf8::append(out, static_cast<char32_t>(u));
            }
        }
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace ve_core::unicode
