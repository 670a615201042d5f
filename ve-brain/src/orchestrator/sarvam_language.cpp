#include "ve_brain/orchestrator/sarvam_language.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace ve_brain {
namespace {

struct Entry {
    std::string_view code;
    std::string_view name;
    std::string_view service_code;
};

// In the order of SarvamLanguage.
constexpr std::array<Entry, 11> languages{{
    {"hi", "hindi", "hi-IN"},
    {"ta", "tamil", "ta-IN"},
    {"te", "telugu", "te-IN"},
    {"kn", "kannada", "kn-IN"},
    {"ml", "malayalam", "ml-IN"},
    {"bn", "bengali", "bn-IN"},
    {"mr", "marathi", "mr-IN"},
    {"gu", "gujarati", "gu-IN"},
    {"pa", "punjabi", "pa-IN"},
    {"or", "odia", "or-IN"},
    {"en", "english", "en-IN"},
}};

// The longest code or name; a longer text cannot match, whatever it lowers to.
constexpr std::size_t longest_accepted = 9;

// Full lower-casing in the root locale; nothing when ICU refuses the text
// (invalid UTF-8), which then matches no language.
std::optional<std::string> lowered(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::nullopt;
    // Lowering at most triples a UTF-8 text; one retry covers a wrong guess.
    std::string out(text.size() * 3 + 4, '\0');
    for (int pass = 0; pass < 2; ++pass) {
        status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                               static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && pass == 0) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || n < 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::string_view sarvam_service_code(SarvamLanguage language) noexcept {
    const auto i = static_cast<std::size_t>(language);
    return i < languages.size() ? languages[i].service_code : std::string_view{};
}

std::optional<std::string> lower_case_full(std::string_view text) { return lowered(text); }

ve_core::expected<SarvamLanguage, std::string> parse_sarvam_language(std::string_view text) {
    // Lower-casing can shrink a text (to a third at most), so only bound the
    // work on texts far longer than any name.
    if (text.size() <= longest_accepted * 4) {
        if (auto lower = lowered(text)) {
            for (std::size_t i = 0; i < languages.size(); ++i) {
                if (*lower == languages[i].code || *lower == languages[i].name) {
                    return static_cast<SarvamLanguage>(i);
                }
            }
        }
    }
    return ve_core::unexpected("Unknown language: " + std::string(text));
}

}  // namespace ve_brain
