#pragma once
// One item of a delta: keep a stretch of the source (Retain) or insert a value and
// delete source elements at the same place (Replace). Generic over a value type and an
// attribute type, described by trait structs:
//   DeltaValue traits VT: len(v), split(v, off) → right part, can_merge(a, b),
//     append(a, b), prepend(b, a), empty(), debug(v)
//   DeltaAttr traits AT: is_empty(a), compose(a, b) (lay b over a), debug(a); A{} is
//     the empty set and == is equality
#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

template <class VT, class V>
concept DeltaValue = requires(V& v, const V& cv, V&& rv, std::uint64_t off) {
    { VT::len(cv) } -> std::convertible_to<std::uint64_t>;
    { VT::split(v, off) } -> std::same_as<V>;
    { VT::can_merge(cv, cv) } -> std::convertible_to<bool>;
    VT::append(v, std::move(rv));
    VT::prepend(v, std::move(rv));
    { VT::empty() } -> std::same_as<V>;
    { VT::debug(cv) } -> std::convertible_to<std::string>;
};

template <class AT, class A>
concept DeltaAttr = requires(A& a, const A& ca) {
    { AT::is_empty(ca) } -> std::convertible_to<bool>;
    AT::compose(a, ca);
    { AT::debug(ca) } -> std::convertible_to<std::string>;
    { ca == ca } -> std::convertible_to<bool>;
};

template <class V, class A>
struct DeltaItem {
    bool retain = true;
    std::uint64_t len = 0;     // Retain: the kept length
    V value{};                 // Replace: the inserted value
    A attr{};
    std::uint64_t delete_len = 0;  // Replace: source elements deleted here

    static DeltaItem make_retain(std::uint64_t len, A attr) { return DeltaItem{true, len, V{}, std::move(attr), 0}; }
    static DeltaItem make_replace(V value, A attr, std::uint64_t del) {
        return DeltaItem{false, 0, std::move(value), std::move(attr), del};
    }
};

template <class V, class A, class VT, class AT>
struct DeltaItemOps {
    using Item = DeltaItem<V, A>;

    // What the item contributes to the output.
    static std::uint64_t data_len(const Item& i) { return i.retain ? i.len : VT::len(i.value); }
    // Output length plus deleted length.
    static std::uint64_t delta_len(const Item& i) { return i.retain ? i.len : VT::len(i.value) + i.delete_len; }
    static bool is_empty(const Item& i) { return delta_len(i) == 0; }

    static bool can_merge(const Item& a, const Item& b) {
        if (a.retain != b.retain) return false;
        if (a.retain) return a.attr == b.attr;
        return a.attr == b.attr && VT::can_merge(a.value, b.value);
    }
    static void merge(Item& a, Item&& b) {
        if (a.retain) {
            a.len += b.len;
            return;
        }
        VT::append(a.value, std::move(b.value));
        a.delete_len += b.delete_len;
    }
    static void merge_front(Item& b, Item&& a) {
        if (b.retain) {
            b.len += a.len;
            return;
        }
        VT::prepend(b.value, std::move(a.value));
        b.delete_len += a.delete_len;
    }
    // The item keeps [0, p); the rest is returned.
    static Item split(Item& i, std::uint64_t p) {
        if (i.retain) {
            Item right = Item::make_retain(i.len - p, i.attr);
            i.len = p;
            return right;
        }
        std::uint64_t v = VT::len(i.value);
        if (p < v) {
            Item right = Item::make_replace(VT::split(i.value, p), i.attr, i.delete_len);
            i.delete_len = 0;
            return right;
        }
        Item right = Item::make_replace(VT::empty(), A{}, v + i.delete_len - p);
        i.delete_len = p - v;
        return right;
    }
    static std::string debug(const Item& i) {
        if (i.retain) return fmt::format("Retain {{ len: {}, attr: {} }}", i.len, AT::debug(i.attr));
        return fmt::format("Replace {{ value: {}, attr: {}, delete: {} }}", VT::debug(i.value), AT::debug(i.attr),
                           i.delete_len);
    }
};

}  // namespace vesk
