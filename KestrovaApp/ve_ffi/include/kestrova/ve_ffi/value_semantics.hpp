/*
 * Equality and hashing take the same route through a value: a compile-time choice on its type
 * either handles it directly or recurses into the optional's content, the sequence's elements or
 * the record's fields. The two must change together, because values that compare equal have to
 * produce the same hash. Texts meet that rule through canonically_equal and canonical_hash, floats
 * through a special case for zero.
 */
#pragma once
// Equality and hashing of the values that cross the engine interface, field by
// field: texts by canonical equivalence, floats as IEEE numbers (0 == -0, a NaN
// equals nothing), optionals, sequences and nested records by the same rules.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "kestrova/ve_ffi/canonical_text.hpp"
#include "kestrova/ve_ffi/kinds.hpp"

namespace kestrova::ve_ffi {

template <class T>
bool values_equal(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, Str>) {
        return canonically_equal(a, b);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return a == b;
    } else if constexpr (IsOpt<T>::value) {
        // Presence is compared first, so the next line dereferences both sides only when both hold
        // a value; two empty optionals are equal.
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || values_equal(*a, *b);
    } else if constexpr (IsSeq<T>::value) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!values_equal(a[i], b[i])) return false;
        }
        return true;
    } else {
        static_assert(Record<T>, "not a value kind of the engine interface");
        return T::visit_pair(a, b, [](const auto& x, const auto& y) { return values_equal(x, y); });
    }
}

inline void hash_mix(std::size_t& seed, std::size_t h) {
    // The old seed takes part in the sum, so the order of the mixed values matters. From seed 0,
    // mixing h = 1 gives 1 + 0x9e3779b97f4a7c15 = 0x9e3779b97f4a7c16.
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hash_into(std::size_t& seed, const T& value) {
    if constexpr (std::is_same_v<T, Str>) {
        hash_mix(seed, canonical_hash(value));
    } else if constexpr (std::is_same_v<T, F32>) {
        // -0 hashes as 0, so that equal values hash alike.
        hash_mix(seed, value == 0.0f ? 0 : std::bit_cast<std::uint32_t>(value));
    } else if constexpr (std::is_same_v<T, F64>) {
        hash_mix(seed, value == 0.0 ? 0 : static_cast<std::size_t>(std::bit_cast<std::uint64_t>(value)));
    } else if constexpr (std::is_arithmetic_v<T>) {
        // Floats are taken by the branches above, so only booleans and integers arrive here.
        hash_mix(seed, static_cast<std::size_t>(value));
    } else if constexpr (IsOpt<T>::value) {
        hash_mix(seed, value.has_value() ? 1 : 0);
        if (value) hash_into(seed, *value);
    } else if constexpr (IsSeq<T>::value) {
        // The size goes in first to keep neighbouring sequences apart: [1] then [] mixes 1, 1, 0,
        // while [] then [1] mixes 0, 1, 1.
        hash_mix(seed, value.size());
        for (const auto& element : value) hash_into(seed, element);
    } else {
        static_assert(Record<T>, "not a value kind of the engine interface");
        T::visit(value, [&](const char*, const auto& field) {
            hash_into(seed, field);
            return true;
        });
    }
}

template <class T>
std::size_t value_hash(const T& value) {
    std::size_t seed = 0;
    hash_into(seed, value);
    return seed;
}

}  // namespace kestrova::ve_ffi
