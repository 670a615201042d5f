/*
 * Does the arithmetic, packing and printing for ids made of a peer number and a 32-bit counter,
 * and for ranges of such counters. Counters wrap around on overflow, and the compact forms store a
 * value XORed with a mask, refusing the one value that would become 0. A range runs from start
 * towards end, and end may be the lower number, so slicing, clamping and merging handle both
 * directions.
 */
#include "vesk/primitives/id.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Counter arithmetic is done in 64 bits and cut back to 32 (two's complement), so a
// wrap is defined behaviour and the observable result is the 32-bit wrap-around one.
Counter to_counter(std::int64_t v) noexcept {
    return static_cast<Counter>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Widened first because the distance may not fit a 32-bit counter: from -2147483648 to 2147483647
// it is 4294967295.
std::int64_t abs_diff(Counter a, Counter b) noexcept {
    return std::llabs(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
}

}  // namespace

ID ID::inc(std::int32_t n) const noexcept {
    return ID{peer, to_counter(static_cast<std::int64_t>(counter) + n)};
}

IdFull IdFull::inc(std::int32_t n) const noexcept {
    // A negative n works through unsigned wrap-around: lamport 5 with n = -2 adds 4294967294 and
    // yields 3.
    return IdFull{peer, static_cast<Lamport>(lamport + static_cast<std::uint32_t>(n)),
                  to_counter(static_cast<std::int64_t>(counter) + n)};
}

ve_core::expected<CompactId, ID> CompactId::try_from_id(ID id) noexcept {
    // This is the one counter the XOR would turn into 0, so the id is handed back as the error.
    if (id.counter == 2147483647) {
        return ve_core::unexpected<ID>(id);
    }
    return CompactId(id.peer, static_cast<std::uint32_t>(id.counter) ^ 0x7FFFFFFFu);
}

CompactId CompactId::inc(std::int32_t n) const {
    Counter next = to_counter(static_cast<std::int64_t>(counter()) + n);
    // Tested after wrapping: 2147483646 advanced by 1 throws, while advanced by 2 it becomes
    // -2147483648 and is stored.
    if (next == 2147483647) {
        fatal("CompactId counter 2147483647 cannot be stored");
    }
    return CompactId(peer_, static_cast<std::uint32_t>(next) ^ 0x7FFFFFFFu);
}

CompactIdLp::CompactIdLp(PeerID peer, Lamport lamport) : peer_(peer), stored_(lamport ^ 0xFFFFFFFFu) {
    // fatal throws, so no object survives with a stored value of 0.
    if (lamport == 0xFFFFFFFFu) {
        fatal("CompactIdLp lamport 4294967295 cannot be stored");
    }
}

std::uint32_t CounterRange::content_len() const noexcept {
    return static_cast<std::uint32_t>(abs_diff(end, start));
}

// --- byte form ---

ID id_from_be_bytes(const std::array<std::uint8_t, kIdByteLen>& b) noexcept {
    // The most significant byte comes first. The counter is gathered unsigned and then cast, so FF
    // FF FF FF reads as -1.
    std::uint64_t peer = 0;
    for (int i = 0; i < 8; ++i) peer = (peer << 8) | b[static_cast<std::size_t>(i)];
    std::uint32_t c = 0;
    for (int i = 8; i < 12; ++i) c = (c << 8) | b[static_cast<std::size_t>(i)];
    return ID{peer, static_cast<Counter>(c)};
}

ID id_from_bytes(ByteSpan bytes) {
    if (bytes.size() != kIdByteLen) {
        fatal(fmt::format("Invalid ID bytes. Expected 12 bytes but got {} bytes", bytes.size()));
    }
    std::array<std::uint8_t, kIdByteLen> b{};
    for (std::size_t i = 0; i < kIdByteLen; ++i) b[i] = bytes[i];
    return id_from_be_bytes(b);
}

std::array<std::uint8_t, kIdByteLen> id_to_be_bytes(ID id) noexcept {
    std::array<std::uint8_t, kIdByteLen> b{};
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id.peer >> (56 - 8 * i));
    auto c = static_cast<std::uint32_t>(id.counter);
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(c >> (24 - 8 * i));
    return b;
}

void write_id_bytes(ByteVec& out, ID id) {
    auto b = id_to_be_bytes(id);
    out.insert(out.end(), b.begin(), b.end());
}

// --- spans and ranges ---

CounterRange counter_range_slice(const CounterRange& range, std::size_t from, std::size_t to) {
    VESK_CHECK(from <= to, "assertion failed: from <= to");
    VESK_CHECK(to - from <= range.content_len(), "assertion failed: len <= self.content_len()");
    // Offsets count from start in the direction of the range: 2 to 5 of 10~20 is 12~15, and of
    // 20~10 it is 18~15.
    auto s = static_cast<std::int64_t>(range.start);
    auto f = static_cast<std::int64_t>(from);
    auto t = static_cast<std::int64_t>(to);
    if (range.start < range.end) {
        return CounterRange{to_counter(s + f), to_counter(s + t)};
    }
    return CounterRange{to_counter(s - f), to_counter(s - t)};
}

// A non-empty range can shrink to nothing but not turn round: 10~20 with c = 25 becomes 20~20.
void counter_range_set_start(CounterRange& range, Counter c) noexcept {
    if (range.start < range.end) {
        range.start = c < range.end ? c : range.end;
    } else {
        range.start = c > range.end ? c : range.end;
    }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> id_span_slice_range_within(const IdSpan& a,
                                                                                 const IdSpan& b) noexcept {
    if (a.peer != b.peer) {
        return std::nullopt;
    }
    std::int64_t alo = a.counter.min(), ahi = a.counter.max();
    std::int64_t blo = b.counter.min(), bhi = b.counter.max();
    if (!(alo < bhi && ahi > blo)) {
        return std::nullopt;
    }
    // Offsets are relative to b's lower bound: with bounds 5 and 10 for a, and 8 and 20 for b, the
    // result is 0 and 2.
    std::int64_t from = (alo > blo ? alo : blo) - blo;
    std::int64_t to = (ahi < bhi ? ahi : bhi) - blo;
    return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to)};
}

bool id_span_is_mergeable(const IdSpan& a, const IdSpan& b) noexcept {
    if (a.peer != b.peer) {
        return false;
    }
    std::int64_t s1 = a.counter.start, e1 = a.counter.end;
    std::int64_t s2 = b.counter.start, e2 = b.counter.end;
    // A span of one counter has no meaningful direction, as 5~6 and 5~4 both name counter 5, so
    // where a is such a span its start is compared and its end ignored.
    bool one1 = abs_diff(a.counter.end, a.counter.start) == 1;
    bool one2 = abs_diff(b.counter.end, b.counter.start) == 1;
    if (one1 && one2) {
        return s2 == s1 + 1 || s1 == s2 + 1;
    }
    if (one1) {
        return e2 > s2 ? s1 == s2 - 1 : s1 == s2 + 1;
    }
    if (one2) {
        return e1 == s2;
    }
    // Longer spans must meet end to start and run the same way: 1~4 joins 4~7 but not 4~2.
    return e1 == s2 && ((e1 <= s1) != (e2 > s2));
}

// Call this only after id_span_is_mergeable has returned true, since nothing is tested here. a
// keeps its start and only its end moves.
void id_span_merge(IdSpan& a, const IdSpan& b) noexcept {
    std::int64_t s1 = a.counter.start, e1 = a.counter.end;
    std::int64_t s2 = b.counter.start;
    bool one1 = abs_diff(a.counter.end, a.counter.start) == 1;
    bool one2 = abs_diff(b.counter.end, b.counter.start) == 1;
    if (one1 && one2) {
        // The two starts give the direction: 5 then 6 becomes 5~7, and 5 then 4 becomes 5~3.
        a.counter.end = to_counter(s2 == s1 + 1 ? s1 + 2 : s1 - 2);
    } else if (one1) {
        a.counter.end = b.counter.end;
    } else if (one2) {
        // b's end may point the other way, so a grows one step in its own direction: 1~5 with 5~4
        // becomes 1~6.
        a.counter.end = to_counter(s1 < e1 ? e1 + 1 : e1 - 1);
    } else {
        a.counter.end = b.counter.end;
    }
}

// --- text and Debug forms ---

std::string to_string(const ID& id) { return fmt::format("{}@{}", id.counter, id.peer); }
std::string to_string(const IdLp& id) { return fmt::format("L{}@{}", id.lamport, id.peer); }
std::string to_string(const TreeID& id) { return fmt::format("{}@{}", id.counter, id.peer); }
std::string to_string(const CounterRange& r) { return fmt::format("{}~{}", r.start, r.end); }
// IdFull and CompactId have no short form, so their plain text is the debug text.
std::string to_string(const IdFull& id) { return debug_string(id); }
std::string to_string(const CompactId& id) { return debug_string(id); }
std::string to_string(const IdSpan& s) { return fmt::format("{}~{}@{}", s.counter.start, s.counter.end, s.peer); }

std::string debug_string(const ID& id) { return to_string(id); }
std::string debug_string(const IdLp& id) { return to_string(id); }
std::string debug_string(const TreeID& id) {
    return fmt::format("TreeID {{ peer: {}, counter: {} }}", id.peer, id.counter);
}
std::string debug_string(const IdFull& id) {
    return fmt::format("IdFull {{ peer: {}, lamport: {}, counter: {} }}", id.peer, id.lamport, id.counter);
}
std::string debug_string(const CompactId& id) {
    return fmt::format("CompactId {{ peer: {}, counter: {} }}", id.peer(), id.counter());
}
std::string debug_string(const CounterRange& r) { return to_string(r); }
std::string debug_string(const IdSpan& s) {
    return fmt::format("IdSpan {{ peer: {}, counter: {} }}", s.peer, to_string(s.counter));
}

}  // namespace vesk
