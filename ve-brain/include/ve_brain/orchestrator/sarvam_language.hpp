#pragma once
// The languages of the Indian speech service, named by code or by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace ve_brain {

enum class SarvamLanguage : std::uint8_t {
    Hindi,
    Tamil,
    Telugu,
    Kannada,
    Malayalam,
    Bengali,
    Marathi,
    Gujarati,
    Punjabi,
    Odia,
    English,
};

// The service's code ("hi-IN" … "en-IN").
std::string_view sarvam_service_code(SarvamLanguage language) noexcept;

// A code ("hi") or an English name ("Hindi") in any letter case, matched whole
// after Unicode lower-casing; otherwise "Unknown language: " and the text as given.
ve_core::expected<SarvamLanguage, std::string> parse_sarvam_language(std::string_view text);

// Full Unicode lower-casing in the root locale, as language names are matched
// (ASCII without a call into ICU); none when the text is not valid UTF-8.
std::optional<std::string> lower_case_full(std::string_view text);

}  // namespace ve_brain
