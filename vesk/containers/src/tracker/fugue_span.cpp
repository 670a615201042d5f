/*
 * Cuts, joins and prints spans of consecutive ids that carry a piece of rich text. A chunk packs
 * its kinds of content into two integers, start and end, and kind() steers its length, slicing and
 * merging. A span slices its chunk and shifts its ids by the same offset, so the two stay in step.
 * A pair of chunks must pass can_merge before merge, which checks nothing itself.
 */
#include "vesk/containers/tracker/fugue_span.hpp"

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

std::string optional_id(const OptionalCompactId& id) {
    return id ? fmt::format("Some({})", debug_string(*id)) : std::string("None");
}

// Counter + n for ids the tracker has checked to stay below the 32-bit limit.
Counter add_counter(Counter c, std::uint32_t n) {
    // The sum is taken in 64 bits, so a result past the limit reaches the check instead of
    // wrapping.
    std::int64_t v = static_cast<std::int64_t>(c) + n;
    VESK_CHECK(v < 2147483647, "tracker counter reached 2147483647");
    return static_cast<Counter>(v);
}

}  // namespace

RichtextChunk::Kind RichtextChunk::kind() const noexcept {
    // Text has no tag of its own: a start that isn't reserved is a text offset, so text offsets
    // must stay clear of the reserved values.
    switch (start) {
        case kUnknown: return Kind::Unknown;
        case kStyleStart:
        case kStyleEnd: return Kind::StyleAnchor;
        case kMoveAnchor: return Kind::MoveAnchor;
        default: return Kind::Text;
    }
}

std::uint32_t RichtextChunk::len() const noexcept {
    switch (kind()) {
        case Kind::Text: return end > start ? end - start : 0;
        // For an unknown chunk, end holds the length itself, not a position.
        case Kind::Unknown: return end;
        default: return 1;
    }
}

RichtextChunk RichtextChunk::slice(std::uint32_t from, std::uint32_t to) const {
    VESK_CHECK(from <= to && to - from <= len(), "assertion failed: range.len() <= self.len()");
    switch (kind()) {
        // Offsets are relative to the chunk: Text 10..20 sliced with (2, 5) becomes 12..15.
        case Kind::Text: return RichtextChunk{start + from, start + to};
        case Kind::Unknown: return unknown(to - from);
        default:
            VESK_CHECK(to - from == 1, "assertion failed: range.len() == 1");
            return *this;
    }
}

bool RichtextChunk::can_merge(const RichtextChunk& right) const noexcept {
    Kind a = kind();
    Kind b = right.kind();
    if (a == Kind::Text && b == Kind::Text) return end == right.start;
    // Summed in 64 bits and kept below kUnknown, so the merged length can't wrap.
    return a == Kind::Unknown && b == Kind::Unknown &&
           static_cast<std::uint64_t>(end) + right.end < kUnknown;
}

void RichtextChunk::merge(const RichtextChunk& right) noexcept {
    if (kind() == Kind::Text) {
        end = right.end;
    } else {
        end += right.end;
    }
}

IdSpan FugueSpan::id_span() const noexcept {
    return IdSpan{id.peer, CounterRange{id.counter, static_cast<Counter>(static_cast<std::int64_t>(id.counter) + len())}};
}

CompactId compact_id(ID id) {
    auto c = CompactId::try_from_id(id);
    VESK_CHECK(c.has_value(), "assertion failed: counter below 2147483647 for a compact id");
    return *c;
}

FugueSpan FugueSpan::slice(std::uint32_t from, std::uint32_t to) const {
    FugueSpan out = *this;
    // With counter 10 and lamport 20, slice(3, 5) starts at counter 13 and lamport 23, and its
    // origin_left becomes counter 12.
    out.id = IdFull{id.peer, static_cast<Lamport>(id.lamport + from), add_counter(id.counter, from)};
    if (real_id) out.real_id = real_id->inc(static_cast<std::int32_t>(from));
    // A piece cut from inside follows the id just before it, while a slice from 0 keeps the span's
    // own origin_left.
    if (from != 0) out.origin_left = compact_id(ID{id.peer, add_counter(id.counter, from - 1)});
    out.content = content.slice(from, to);
    return out;
}

FugueSpan FugueSpan::split(std::uint32_t at) {
    // The right part must be taken first, since the next statement overwrites this span and
    // shortens len().
    FugueSpan right = slice(at, len());
    *this = slice(0, at);
    return right;
}

bool FugueSpan::can_merge(const FugueSpan& b) const noexcept {
    if (id.peer != b.id.peer || status != b.status || diff_status != b.diff_status) return false;
    const std::uint32_t n = len();
    if (static_cast<std::uint64_t>(id.lamport) + n != b.id.lamport) return false;
    if (static_cast<std::int64_t>(id.counter) + n != b.id.counter) return false;
    // An empty span has no last id for b to follow.
    if (n == 0 || !b.origin_left) return false;
    if (b.origin_left->peer() != id.peer ||
        static_cast<std::int64_t>(b.origin_left->counter()) != static_cast<std::int64_t>(id.counter) + n - 1) {
        return false;
    }
    if (origin_right != b.origin_right || !content.can_merge(b.content)) return false;
    if (real_id.has_value() != b.real_id.has_value()) return false;
    if (real_id) {
        // A span stores a single real_id and slice derives the later ones by offset, so b's must
        // continue it without a gap.
        std::int64_t next = static_cast<std::int64_t>(real_id->counter()) + n;
        return b.real_id->peer() == real_id->peer() && b.real_id->counter() == next;
    }
    return true;
}

std::string debug_string(AnchorType t) { return t == AnchorType::Start ? "Start" : "End"; }

std::string debug_string(const RichtextChunk& c) {
    std::string value;
    switch (c.kind()) {
        case RichtextChunk::Kind::Text: value = fmt::format("Text({}..{})", c.start, c.end); break;
        case RichtextChunk::Kind::Unknown: value = fmt::format("Unknown({})", c.end); break;
        case RichtextChunk::Kind::StyleAnchor:
            // In a style anchor, end carries an id and start tells which side it marks.
            value = fmt::format("StyleAnchor {{ id: {}, anchor_type: {} }}", c.end,
                                debug_string(c.start == RichtextChunk::kStyleStart ? AnchorType::Start : AnchorType::End));
            break;
        case RichtextChunk::Kind::MoveAnchor: value = "MoveAnchor"; break;
    }
    return fmt::format("RichtextChunk {{ value: {} }}", value);
}

std::string debug_string(const Status& s) {
    return fmt::format("Status {{ future: {}, delete_times: {} }}", s.future, s.delete_times);
}

std::string debug_string(const FugueSpan& s) {
    return fmt::format(
        "FugueSpan {{ id: {}, real_id: {}, status: {}, diff_status: {}, origin_left: {}, origin_right: {}, content: {} }}",
        debug_string(s.id), optional_id(s.real_id), debug_string(s.status),
        s.diff_status ? fmt::format("Some({})", debug_string(*s.diff_status)) : std::string("None"),
        optional_id(s.origin_left), optional_id(s.origin_right), debug_string(s.content));
}

}  // namespace vesk
