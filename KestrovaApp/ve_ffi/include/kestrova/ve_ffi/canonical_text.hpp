#pragma once
// Text equality as users mean it: "é" typed precomposed and as "e" with a
// combining accent are the same text. Texts that are not valid UTF-8 compare by
// their bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::ve_ffi {

bool canonically_equal(std::string_view a, std::string_view b);

// A hash that canonically equal texts share.
std::size_t canonical_hash(std::string_view text);

// The NFC form of valid UTF-8 text; other bytes unchanged.
std::string canonical_form(std::string_view text);

}  // namespace kestrova::ve_ffi
