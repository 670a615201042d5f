#pragma once
// InternalString: the engine's one-word string for names that recur (map keys, root
// container names, style keys). Up to 7 bytes live inside the word (no allocation, no
// lock); longer texts live once in the process-wide intern table and are shared by an
// atomic count. Equality and order compare bytes, never addresses.
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/primitives/format.hpp"

namespace vesk {

static_assert(std::endian::native == std::endian::little, "the inline word form assumes a little-endian host");

namespace detail {
struct InternEntry;
}

class InternalString {
public:
    InternalString() noexcept = default;  // the empty text, inline
    InternalString(std::string_view text);  // NOLINT: implicit, like a string literal
    InternalString(const char* text) : InternalString(std::string_view(text)) {}  // NOLINT
    InternalString(const std::string& text) : InternalString(std::string_view(text)) {}  // NOLINT

    // Always shares through the table, even a short text. Only for tests that show the
    // two forms of one text are indistinguishable.
    static InternalString interned_for_test(std::string_view text);

    // An inline text is copied and dropped as a plain word; only a shared entry's count
    // is touched out of line (ids and keys are copied and dropped on every op).
    InternalString(const InternalString& other) noexcept : word_(other.word_) {
        if (!is_tagged(word_)) add_ref();
    }
    InternalString(InternalString&& other) noexcept : word_(other.word_) { other.word_ = kEmptyWord; }
    InternalString& operator=(const InternalString& other) noexcept;
    InternalString& operator=(InternalString&& other) noexcept;
    ~InternalString() {
        if (!is_tagged(word_)) drop_shared();
    }

    std::string_view as_str() const;
    std::size_t size() const { return as_str().size(); }
    bool empty() const { return size() == 0; }
    bool is_inline() const noexcept { return (word_ & 3u) == 1u; }
    // The raw word (low byte n × 16 + 1 for inline texts); for tests of the layout.
    std::uint64_t word() const noexcept { return word_; }
    // Holders of a shared entry, the table's own reference included; nothing when inline.
    std::optional<std::uint64_t> shared_count() const noexcept;
    std::size_t hash() const noexcept;

    friend bool operator==(const InternalString& a, const InternalString& b) {
        if (a.word_ == b.word_) return true;
        // Two inline words hold their whole text: different words, different texts.
        if (a.is_inline() && b.is_inline()) return false;
        return a.as_str() == b.as_str();
    }
    friend bool operator==(const InternalString& a, std::string_view b) { return a.as_str() == b; }
    // Byte-wise, a proper prefix first. Two inline texts compare inside their words
    // (map lookups compare keys many times per call): the bytes with the first one
    // most significant, zero-padded, and the length when the padded bytes agree.
    friend std::strong_ordering operator<=>(const InternalString& a, const InternalString& b) {
        if (a.is_inline() && b.is_inline()) {
            const std::uint64_t x = __builtin_bswap64(a.word_ >> 8);
            const std::uint64_t y = __builtin_bswap64(b.word_ >> 8);
            if (x != y) return x <=> y;
            return (a.word_ & 0xFFu) <=> (b.word_ & 0xFFu);
        }
        return compare_bytes(a.as_str(), b.as_str());
    }

private:
    static constexpr std::uint64_t kEmptyWord = 1;
    static std::strong_ordering compare_bytes(std::string_view a, std::string_view b) noexcept;
    detail::InternEntry* entry() const noexcept { return reinterpret_cast<detail::InternEntry*>(word_); }
    static bool is_tagged(std::uint64_t word) noexcept { return (word & 3u) != 0; }
    void add_ref() const noexcept;
    void drop_shared() noexcept;
    void release() noexcept;

    std::uint64_t word_ = kEmptyWord;
};

std::string to_string(const InternalString& s);
// InternalString("bold"), the text quoted and escaped.
std::string debug_string(const InternalString& s);

// Figures of the process-wide table, for tests and benchmarks.
struct InternTableStats {
    std::size_t len = 0;             // entries
    std::size_t capacity = 0;        // entries it can hold before it must grow
    std::uint64_t sweep_threshold = 0;
    std::uint64_t sweeps = 0;        // sweeps run so far
};
InternTableStats intern_table_stats();
// Runs a sweep now: drops every entry that only the table holds (threshold unchanged).
void intern_table_sweep();
// Entries currently held by the table alone (count 1).
std::size_t intern_table_orphans();

}  // namespace vesk

template <>
struct fmt::formatter<vesk::InternalString> : fmt::formatter<std::string_view> {
    bool debug = false;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') {
            debug = true;
            ++it;
            if (it != ctx.end() && *it != '}') throw fmt::format_error("{:?} takes no further format options");
            return it;
        }
        return fmt::formatter<std::string_view>::parse(ctx);
    }
    template <class Ctx>
    auto format(const vesk::InternalString& s, Ctx& ctx) const {
        if (debug) {
            std::string text = vesk::debug_string(s);
            return std::copy(text.begin(), text.end(), ctx.out());
        }
        // The bare text, honouring width and alignment.
        return fmt::formatter<std::string_view>::format(s.as_str(), ctx);
    }
};

template <>
struct std::hash<vesk::InternalString> {
    std::size_t operator()(const vesk::InternalString& s) const noexcept { return s.hash(); }
};
