/*
 * Builds input and expected bytes for tests of the value codec. The small helpers spell out wire
 * bytes by hand, independently of the writer, while bytes_of_value goes through lower_bytes, so a
 * test can set one against the other. RandomValues fills any interface kind by recursing through
 * optionals, sequences and records, drawing every choice from one seeded generator.
 */
#pragma once
// Helpers for the bindings' tests: byte literals, seeded random values of any
// interface kind, and the bytes of a value.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestrova/ve_ffi/kinds.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"

namespace kestrova::ve_ffi::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes be32(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    // Most significant byte first: 258 becomes 00 00 01 02, and -1 becomes FF FF FF FF.
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u)};
}

// A length-prefixed string as it appears inside a buffer.
inline Bytes str(std::string_view text) { return concat({be32(static_cast<std::int32_t>(text.size())), bytes_of(text)}); }

template <class T>
Bytes bytes_of_value(const T& value) {
    auto out = lower_bytes(value);
    auto b = out.bytes();
    // Copied, because the span points into `out`, which is gone after the return.
    return Bytes(b.begin(), b.end());
}

// Seeded random values of every kind. The same seed fills the engine's records
// and the application's with the same values, since both walk the same fields
// in the same order.
class RandomValues {
public:
    // The standard fixes the sequence of this generator, so a seed that fails a test gives the
    // same draws on another platform.
    explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

    template <class T>
    void fill(T& out) {
        // Must stay ahead of the integral branch, since bool is an integral type too.
        if constexpr (std::is_same_v<T, bool>) {
            out = pick(2) == 1;
        } else if constexpr (std::is_same_v<T, float>) {
            static constexpr std::uint32_t specials[] = {0x80000000u, 0x7FC00001u, 0xFFA12345u, 0x7F800000u, 0x00000001u};
            // About one value in three comes from the table and the rest from raw random bits, so
            // NaNs of various patterns turn up. Tests should compare such values by their bytes,
            // as a NaN does not equal itself.
            out = pick(3) == 0 ? std::bit_cast<float>(specials[pick(5)])
                               : std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
        } else if constexpr (std::is_same_v<T, double>) {
            static constexpr std::uint64_t specials[] = {0x8000000000000000ull, 0x7FF8000000000123ull,
                                                         0xFFF4000000ABCDEFull, 0x3FF8000000000000ull, 1ull};
            out = pick(3) == 0 ? std::bit_cast<double>(specials[pick(5)]) : std::bit_cast<double>(rng_());
        } else if constexpr (std::is_integral_v<T>) {
            // Keeps the low bits of the 64-bit draw, so negative numbers appear for signed types.
            out = static_cast<T>(rng_());
        } else if constexpr (std::is_same_v<T, std::string>) {
            static const char* pieces[] = {"", "a", "Ünïcödé", "日本", "\"q\"", "\\", "\n", "#F97316", "e\xCC\x81", "🎬"};
            out.clear();
            std::size_t n = pick(4);
            // The bound must match the number of pieces. Between none and three are joined, and
            // one piece is itself empty, so empty texts are common.
            for (std::size_t i = 0; i < n; ++i) out += pieces[pick(10)];
        } else if constexpr (IsOpt<T>::value) {
            if (pick(2) == 0) {
                out.reset();
            } else {
                fill(out.emplace());
            }
        } else if constexpr (IsSeq<T>::value) {
            out.clear();
            // At most three elements, which keeps nested values small.
            std::size_t n = pick(4);
            for (std::size_t i = 0; i < n; ++i) fill(out.emplace_back());
        } else {
            T::visit(out, [&](const char*, auto& field) {
                fill(field);
                return true;
            });
        }
    }

    template <class T>
    T make() {
        T out{};
        fill(out);
        return out;
    }

private:
    // Gives 0 to n - 1; n must not be zero. Each call uses up one draw, so adding or removing a
    // call changes every later value of the same seed.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    std::mt19937_64 rng_;
};

}  // namespace kestrova::ve_ffi::test
