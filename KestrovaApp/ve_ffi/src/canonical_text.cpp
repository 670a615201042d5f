/*
 * Compares and hashes texts by their NFC form, so that different encodings of the same characters
 * count as one text. A text that cannot be normalised is used byte for byte by both equality and
 * hash, which keeps the two in step. ASCII takes a short path that never asks ICU.
 */
#include "kestrova/ve_ffi/canonical_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <functional>

#include "ve_core/utf8.hpp"

namespace kestrova::ve_ffi {
namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

const icu::Normalizer2* nfc() {
    // Looked up once; a failed lookup is kept as null, and every text is then compared by its
    // bytes.
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

// The NFC form, or nothing when the text needs none (ASCII, already NFC, not
// UTF-8, or no normaliser).
bool normalise(std::string_view text, std::string& out) {
    if (is_ascii(text) || !ve_core::utf8::is_valid(text)) return false;
    const icu::Normalizer2* n = nfc();
    if (n == nullptr) return false;
    icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    if (n->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return false;
    // ICU functions do nothing when handed a status that already holds a failure, so it is cleared
    // before the next call.
    status = U_ZERO_ERROR;
    out.clear();
    icu::StringByteSink<std::string> sink(&out);
    n->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status);
}

}  // namespace

std::string canonical_form(std::string_view text) {
    std::string out;
    if (normalise(text, out)) return out;
    return std::string(text);
}

bool canonically_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII is already in NFC, so two ASCII texts with different bytes cannot be equivalent.
    if (is_ascii(a) && is_ascii(b)) return false;
    return canonical_form(a) == canonical_form(b);
}

// The bytes 65 CC 81 normalise to C3 A9, so both spellings of that letter hash alike.
std::size_t canonical_hash(std::string_view text) {
    std::string normal;
    if (normalise(text, normal)) return std::hash<std::string_view>{}(normal);
    return std::hash<std::string_view>{}(text);
}

}  // namespace kestrova::ve_ffi
