#pragma once
// The ordering key of a node among its siblings: an immutable byte string, short ones
// held inline and longer ones in a shared block, ordered byte by byte with a proper
// prefix first. Keys that the engine
// makes end in the terminator 0x80; keys read from stored bytes are wrapped unchanged.
//
// Making keys never stops the process: where no key fits a gap (equal or reversed
// neighbours, neighbours read from stored bytes, jitter tails) the answer is absent
// and the caller gives new keys to a wider run of siblings.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/format.hpp"

namespace vesk {

class FractionalIndex {
public:
    // Keys up to this many bytes sit inline and cost no allocation; longer ones live in
    // one shared heap block (count, length and bytes together).
    static constexpr std::size_t kInlineBytes = 15;

    FractionalIndex() noexcept { raw_[kTagAt] = 0; }
    FractionalIndex(const FractionalIndex& other) noexcept;
    FractionalIndex(FractionalIndex&& other) noexcept;
    FractionalIndex& operator=(const FractionalIndex& other) noexcept;
    FractionalIndex& operator=(FractionalIndex&& other) noexcept;
    ~FractionalIndex();

    // The single byte 0x80.
    static FractionalIndex default_key();
    // Wraps stored bytes as they are (empty included): nothing is added or checked.
    static FractionalIndex from_stored(ByteSpan bytes);
    static FractionalIndex from_bytes(const ByteVec& bytes) { return from_stored(ByteSpan(bytes)); }
    // `body` followed by the terminator 0x80 and `tail`, made in place.
    static FractionalIndex terminated(ByteSpan body, ByteSpan tail = {});

    // A key after `lower`; always exists.
    static FractionalIndex key_after(const FractionalIndex& lower);
    // A key before `upper`; absent when nothing sorts before it (empty or all 0x00).
    static std::optional<FractionalIndex> key_before(const FractionalIndex& upper);
    // A key strictly between; absent unless lower < upper and a key fits.
    static std::optional<FractionalIndex> key_between(const FractionalIndex& lower, const FractionalIndex& upper);
    // One key for the gap between optional neighbours; no neighbours give the default.
    static std::optional<FractionalIndex> key_for_gap(const std::optional<FractionalIndex>& lower,
                                                      const std::optional<FractionalIndex>& upper);
    // n ascending keys strictly inside the gap, spread by halving so that their length
    // grows with log n; absent when the gap is reversed or a middle key does not fit.
    static std::optional<std::vector<FractionalIndex>> keys_for_gap(const std::optional<FractionalIndex>& lower,
                                                                    const std::optional<FractionalIndex>& upper,
                                                                    std::size_t n);

    ByteSpan bytes() const noexcept;
    std::size_t size() const noexcept { return bytes().size(); }
    // Whether the key sits inline (no heap block of its own).
    bool is_inline() const noexcept { return raw_[kTagAt] != kHeapTag; }
    // Whether two keys share one heap block (inline keys share nothing).
    static bool same_allocation(const FractionalIndex& a, const FractionalIndex& b) noexcept {
        return !a.is_inline() && !b.is_inline() && a.heap() == b.heap();
    }

    friend bool operator==(const FractionalIndex& a, const FractionalIndex& b) noexcept;
    friend std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b) noexcept;

private:
    struct Block;
    static constexpr std::size_t kTagAt = kInlineBytes;
    // The tag byte holds the inline length, or this for a heap block.
    static constexpr std::uint8_t kHeapTag = 0xFF;

    static FractionalIndex terminated_or_not(ByteSpan head, std::optional<std::uint8_t> mid, ByteSpan tail);
    Block* heap() const noexcept;
    void set_heap(Block* b) noexcept;
    void release() noexcept;

    // Inline bytes and the tag, or the block pointer in the first eight bytes.
    alignas(8) std::uint8_t raw_[kInlineBytes + 1];
};

class PositionRng;

// Unterminated bodies: each result, followed by 0x80, sorts on the asked side.
// Running off the end of an all-0x00 (or empty) input leaves nothing before it.
std::optional<ByteVec> raw_before(ByteSpan bytes);
// Running off the end of an all-0xFF input returns the input (input + 0x80 follows it).
ByteVec raw_after(ByteSpan bytes);
// Absent unless left < right and the result, terminated, lies strictly between them.
// `extra_room` is spare capacity for the terminator and any tail.
std::optional<ByteVec> raw_between(ByteSpan left, ByteSpan right, std::size_t extra_room);

// body + 0x80 + `jitter` bytes (the low byte of one draw each).
FractionalIndex append_jitter(ByteVec body, PositionRng& rng, std::uint8_t jitter);
// One key for the gap with a random tail; absent when no key fits strictly inside.
std::optional<FractionalIndex> jittered_key_between(const std::optional<FractionalIndex>& lower,
                                                    const std::optional<FractionalIndex>& upper, PositionRng& rng,
                                                    std::uint8_t jitter);
// Appends n ascending keys inside the gap (middle key drawn first, then the lower
// half, then the upper half). False, with `out` as it was, when a middle key does
// not fit.
bool generate_between(const std::optional<FractionalIndex>& lower, const std::optional<FractionalIndex>& upper,
                      std::size_t n, std::vector<FractionalIndex>& out, PositionRng& rng, std::uint8_t jitter);

// Two upper-case hex digits per byte: "80".
std::string to_string(const FractionalIndex& f);
inline std::string debug_string(const FractionalIndex& f) { return to_string(f); }

}  // namespace vesk

VESK_FORMATTER(vesk::FractionalIndex);
