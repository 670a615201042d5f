#pragma once
// The delta instances of the sequence containers: TextDelta (text as shared or owned
// slices, with style attributes) and ListDelta (values or child containers, at most
// eight to an item).
#include <cstdint>
#include <string>

#include "vesk/document/refs/value_or_child.hpp"
#include "vesk/primitives/array_vec.hpp"
#include "vesk/primitives/bytes.hpp"
#include "vesk/primitives/delta/delta_rope.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// Style attributes of inserted or retained text: style key → value.
struct TextMeta {
    VeskValueMap entries;
    friend bool operator==(const TextMeta& a, const TextMeta& b) { return a.entries == b.entries; }
};

struct TextMetaOps {
    static bool is_empty(const TextMeta& m) { return m.entries.empty(); }
    // Every entry of `over` replaces the value of its key; other keys stay.
    static void compose(TextMeta& m, const TextMeta& over) {
        for (const auto& [k, v] : over.entries) m.entries.insert_or_assign(k, v);
    }
    static std::string debug(const TextMeta& m);
};

struct TextValueOps {
    static std::uint64_t len(const StringSlice& s) { return s.unicode_len(); }
    static StringSlice split(StringSlice& s, std::uint64_t at) { return s.split_at_unicode(static_cast<std::size_t>(at)); }
    // Adjacent slices of one buffer, or owned text with room to take the other without growing.
    static bool can_merge(const StringSlice& a, const StringSlice& b);
    static void append(StringSlice& a, StringSlice&& b);
    static void prepend(StringSlice& b, StringSlice&& a) { b.join_front(a); }
    // An owned empty string with room for 32 bytes: a pure delete takes short inserts.
    static StringSlice empty() { return StringSlice::owned(std::string(), 32); }
    static std::string debug(const StringSlice& s) { return debug_string(s); }
};

using TextDeltaItem = DeltaItem<StringSlice, TextMeta>;
using TextDelta = DeltaRope<StringSlice, TextMeta, TextValueOps, TextMetaOps>;

// Attribute of list delta items: whether the values arrive from a move.
struct ListDeltaMeta {
    bool from_move = false;
    friend bool operator==(const ListDeltaMeta&, const ListDeltaMeta&) = default;
};

struct ListDeltaMetaOps {
    static bool is_empty(const ListDeltaMeta& m) { return !m.from_move; }
    static void compose(ListDeltaMeta& m, const ListDeltaMeta& over) { m.from_move = m.from_move || over.from_move; }
    static std::string debug(const ListDeltaMeta& m) {
        return m.from_move ? "ListDeltaMeta { from_move: true }" : "ListDeltaMeta { from_move: false }";
    }
};

// The values of one list delta item: at most eight, held inline. The capacity is the
// type's, so no push can put a ninth value into one item.
using ListDeltaValue = ArrayVec<ValueOrChild, 8>;

struct ListValueOps {
    static std::uint64_t len(const ListDeltaValue& v) { return v.size(); }
    static ListDeltaValue split(ListDeltaValue& v, std::uint64_t at);
    static bool can_merge(const ListDeltaValue& a, const ListDeltaValue& b) {
        return a.size() + b.size() <= ListDeltaValue::capacity();
    }
    static void append(ListDeltaValue& a, ListDeltaValue&& b);
    static void prepend(ListDeltaValue& b, ListDeltaValue&& a);
    static ListDeltaValue empty() { return ListDeltaValue{}; }
    static std::string debug(const ListDeltaValue& v);
};

using ListDeltaItem = DeltaItem<ListDeltaValue, ListDeltaMeta>;
using ListDelta = DeltaRope<ListDeltaValue, ListDeltaMeta, ListValueOps, ListDeltaMetaOps>;

// --- the internal rich-text diff ---
// Items are text chunks and style anchors of the chunk tree (item length = entity
// length); text chunks join by the chunk rule, anchors never. The element and its
// value operations are complete in "vesk/containers/richtext/chunk.hpp".
class RichtextElement;
struct RichtextElementOps;

// The rich-text diff carries no attributes: every set is empty and all are equal.
struct EmptyAttr {
    friend constexpr bool operator==(const EmptyAttr&, const EmptyAttr&) = default;
};
struct EmptyAttrOps {
    static bool is_empty(const EmptyAttr&) { return true; }
    static void compose(EmptyAttr&, const EmptyAttr&) {}
    static std::string debug(const EmptyAttr&) { return "{}"; }
};

using RichtextRawDeltaItem = DeltaItem<RichtextElement, EmptyAttr>;
using RichtextRawDelta = DeltaRope<RichtextElement, EmptyAttr, RichtextElementOps, EmptyAttrOps>;

}  // namespace vesk
