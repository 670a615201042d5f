#pragma once
// Element kinds that prove the generic B-tree before any real element exists: a list
// (one value per leaf, a count, never merges), runs of one byte (split, merges at both
// ends, absorbed inside, signed fields, and a flag counted once per run so that cuts
// and merges must carry exact differences), and a non-additive (first, last, count)
// aggregate like the one of tree children.
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "vesk/primitives/btree/btree.hpp"

namespace vesk::testkinds {

inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

struct ListElem {
    std::uint64_t value = 0;
};
struct Count {
    std::uint64_t count = 0;
    friend bool operator==(const Count&, const Count&) = default;
};

struct ListKind : BTreeKindDefaults<ListElem> {
    using Elem = ListElem;
    using Cache = Count;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem&) { return 1; }
    static Cache elem_cache(const Elem&) { return Cache{1}; }
    static void cache_add(Cache& a, const Cache& b) { a.count += b.count; }
    static Cache cache_diff(const Cache& after, const Cache& before) { return Cache{after.count - before.count}; }
    static std::string debug(const Elem& e) { return fmt::format("ListElem({})", e.value); }
};

struct ListLen {
    static std::uint64_t cache_len(const Count& c) { return c.count; }
    static std::uint64_t elem_len(const ListElem&) { return 1; }
};
using ListFinder = LenFinder<ListKind, ListLen>;

// The same list with wider nodes than the default.
struct WideListKind : ListKind {
    static constexpr std::size_t kNodeCapacity = 24;
};

// A run of `len` copies of `ch`; `flagged` runs count once in the third field.
struct ByteRun {
    char ch = 'a';
    std::uint32_t len = 0;
    bool flagged = false;
};
struct RunCache {
    std::int32_t len = 0;
    std::int32_t weight = 0;  // len × (ch − 'a' + 1)
    std::int32_t flagged = 0;
    friend bool operator==(const RunCache&, const RunCache&) = default;
};

struct RunKind {
    using Elem = ByteRun;
    using Cache = RunCache;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem& e) { return e.len; }
    static Cache elem_cache(const Elem& e) {
        auto len = static_cast<std::int32_t>(e.len);
        return Cache{len, len * (e.ch - 'a' + 1), e.flagged && e.len > 0 ? 1 : 0};
    }
    static void cache_add(Cache& a, const Cache& b) {
        a.len = wrap_add(a.len, b.len);
        a.weight = wrap_add(a.weight, b.weight);
        a.flagged = wrap_add(a.flagged, b.flagged);
    }
    static Cache cache_diff(const Cache& after, const Cache& before) {
        return Cache{wrap_sub(after.len, before.len), wrap_sub(after.weight, before.weight),
                     wrap_sub(after.flagged, before.flagged)};
    }
    static Elem split(Elem& e, std::uint64_t offset) {
        Elem right{e.ch, e.len - static_cast<std::uint32_t>(offset), e.flagged};
        e.len = static_cast<std::uint32_t>(offset);
        return right;
    }
    static bool can_merge(const Elem& l, const Elem& r) { return l.ch == r.ch && l.flagged == r.flagged; }
    static void merge(Elem& l, Elem&& r) { l.len += r.len; }
    static void merge_front(Elem& r, Elem&& l) { r.len += l.len; }
    static bool absorb_at(Elem& e, std::uint64_t, Elem& in) {
        if (!can_merge(e, in)) return false;
        e.len += in.len;
        return true;
    }
    static std::string debug(const Elem& e) { return fmt::format("Run({}×{}{})", e.ch, e.len, e.flagged ? "!" : ""); }
};

struct RunLen {
    static std::uint64_t cache_len(const RunCache& c) { return static_cast<std::uint32_t>(c.len); }
    static std::uint64_t elem_len(const ByteRun& r) { return r.len; }
};
using RunFinder = LenFinder<RunKind, RunLen>;

struct RunLenAtEnd {
    static std::int32_t cache_len(const RunCache& c) { return c.len; }
    static std::pair<std::uint64_t, bool> confirm(const ByteRun& r, std::int32_t remaining) {
        return {static_cast<std::uint64_t>(remaining), remaining < static_cast<std::int32_t>(r.len)};
    }
};
using RunEndFinder = GreaterOrEqualFinder<RunKind, RunLenAtEnd>;

// Aggregate (first, last, count) recomputed along paths, never carried as a difference.
struct Span {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    std::uint64_t count = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

struct OrderedKind : BTreeKindDefaults<ListElem> {
    using Elem = ListElem;
    using Cache = Span;
    static constexpr bool kAdditive = false;
    static std::uint64_t rle_len(const Elem&) { return 1; }
    static Cache elem_cache(const Elem& e) { return Cache{e.value, e.value, 1}; }
    static void cache_add(Cache& a, const Cache& b) {
        if (!a.first) a.first = b.first;
        if (b.last) a.last = b.last;
        a.count += b.count;
    }
    static Cache cache_diff(const Cache& after, const Cache&) { return after; }
};

struct OrderedLen {
    static std::uint64_t cache_len(const Span& c) { return c.count; }
    static std::uint64_t elem_len(const ListElem&) { return 1; }
};
using OrderedFinder = LenFinder<OrderedKind, OrderedLen>;

}  // namespace vesk::testkinds
