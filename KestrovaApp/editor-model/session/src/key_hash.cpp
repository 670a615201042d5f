/*
 * Computes a polynomial hash of text modulo 2^61 - 1. Each hash also carries the base raised to
 * the text's length, so two hashes can be joined without rereading the text.
 */
#include "editor_model/session/key_hash.hpp"

namespace kestrova::editor_model {
namespace {

constexpr std::uint64_t modulus = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t base = 0x0F1E2D3C4B5A6979ULL % modulus;

std::uint64_t reduce(std::uint64_t v) { return v >= modulus ? v - modulus : v; }

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    // 2^61 leaves remainder 1, so the high bits simply add to the low 61; for reduced factors one
    // subtraction then suffices.
    const auto low = static_cast<std::uint64_t>(product) & modulus;
    const auto high = static_cast<std::uint64_t>(product >> 61);
    return reduce(low + high);
}

}  // namespace

KeyHash KeyHash::of(std::string_view text) {
    KeyHash h;
    for (const char c : text) {
        // Shifted by one so that a zero byte still moves the hash.
        h.value = reduce(mul(h.value, base) + static_cast<unsigned char>(c) + 1);
        h.power = mul(h.power, base);
    }
    return h;
}

KeyHash operator+(const KeyHash& first, const KeyHash& second) {
    return KeyHash{reduce(mul(first.value, second.power) + second.value), mul(first.power, second.power)};
}

}  // namespace kestrova::editor_model
