/*
 * Splits the input into two optional neighbour keys, a count, a jitter value and a tail of
 * insertion points. `check_gap` puts the neighbours through the key makers, in both orders when
 * both are present, with one `PositionRng` carried across the calls. The tail then grows a sorted
 * list through `key_for_gap`, where an absent key is a failure instead of an allowed answer.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "entries/decoder_entries.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/position_rng.hpp"

namespace vesk::fuzz {
namespace {

// An absent bound leaves its side open. A key equal to a bound fails, and so does an empty key,
// even with both sides open.
bool strictly_inside(const FractionalIndex& k, const std::optional<FractionalIndex>& lo,
                     const std::optional<FractionalIndex>& hi) {
    if (k.size() == 0) return false;
    if (lo && !(*lo < k)) return false;
    if (hi && !(k < *hi)) return false;
    return true;
}

// The raw helpers answer a body without its closing 0x80, so it is added before comparing: a body
// of 0x81 becomes 0x81 0x80.
FractionalIndex terminated(ByteVec body) {
    body.push_back(0x80);
    return FractionalIndex::from_bytes(std::move(body));
}

// Arbitrary neighbours, as stored bytes and peers can hand them over: every key made
// must lie strictly inside its gap, and absent is the only other answer.
void check_gap(const std::optional<FractionalIndex>& lo, const std::optional<FractionalIndex>& hi, std::size_t n,
               std::uint8_t jitter, PositionRng& rng) {
    if (lo) {
        VESK_CHECK(FractionalIndex::key_after(*lo) > *lo, "key after is not after");
        if (auto b = raw_before(lo->bytes())) VESK_CHECK(terminated(*b) < *lo, "raw before is not before");
        if (auto k = FractionalIndex::key_before(*lo)) VESK_CHECK(strictly_inside(*k, std::nullopt, lo), "key before");
    }
    // The pair may be equal or reversed here. No key can then pass `strictly_inside`, so any key
    // made for such a gap fails its check.
    if (lo && hi) {
        if (auto b = raw_between(lo->bytes(), hi->bytes(), 0)) {
            VESK_CHECK(strictly_inside(terminated(*b), lo, hi), "raw between left its gap");
        }
        if (!(*lo < *hi)) VESK_CHECK(!FractionalIndex::key_between(*lo, *hi).has_value(), "key for a reversed gap");
    }
    if (auto k = FractionalIndex::key_for_gap(lo, hi)) VESK_CHECK(strictly_inside(*k, lo, hi), "key for gap left it");
    if (auto k = jittered_key_between(lo, hi, rng, jitter)) VESK_CHECK(strictly_inside(*k, lo, hi), "jittered key");
    if (auto ks = FractionalIndex::keys_for_gap(lo, hi, n)) {
        VESK_CHECK(ks->size() == n, "keys for gap gave another count");
        // Each key becomes the lower bound of the next, so a repeated or descending key fails just
        // as one outside the gap does.
        std::optional<FractionalIndex> prev = lo;
        for (const auto& k : *ks) {
            VESK_CHECK(strictly_inside(k, prev, hi), "keys for gap not ascending inside the gap");
            prev = k;
        }
    }
    std::vector<FractionalIndex> out;
    if (generate_between(lo, hi, n, out, rng, jitter)) {
        VESK_CHECK(out.size() == n, "generated another count");
        std::optional<FractionalIndex> prev = lo;
        for (const auto& k : out) {
            VESK_CHECK(strictly_inside(k, prev, hi), "generated keys not ascending inside the gap");
            prev = k;
        }
    } else {
        VESK_CHECK(out.empty(), "a failed generation left keys behind");
    }
}

}  // namespace

// Byte 0: which neighbours are present; 1: jitter; 2: count; 3: length of the lower
// neighbour, then its bytes, then the upper neighbour up to the first 0xFE 0xFE; the
// bytes after that choose insertion points into a list of keys the engine makes
// itself, where (without jitter) a key must always fit.
void fractional_index_entry(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    const std::uint8_t flags = data[0];
    const auto jitter = static_cast<std::uint8_t>(data[1] % 9);
    const std::size_t n = data[2] % 40;
    std::size_t pos = 4;
    // A stated length beyond the input is cut to what is left: with 10 bytes in all and a length
    // byte of 200, the lower neighbour gets 6.
    const std::size_t lo_len = std::min<std::size_t>(data[3], size - pos);
    ByteVec lo_bytes(data + pos, data + pos + lo_len);
    pos += lo_len;
    std::size_t hi_end = pos;
    while (hi_end < size && !(hi_end + 1 < size && data[hi_end] == 0xFE && data[hi_end + 1] == 0xFE)) ++hi_end;
    ByteVec hi_bytes(data + pos, data + hi_end);
    // Without a separator `hi_end` equals `size`; the cap keeps `pos` from passing the end, and
    // the insertion loop then does not run.
    pos = std::min(size, hi_end + 2);

    std::optional<FractionalIndex> lo, hi;
    if (flags & 1) lo = FractionalIndex::from_bytes(lo_bytes);
    if (flags & 2) hi = FractionalIndex::from_bytes(hi_bytes);
    PositionRng rng;
    check_gap(lo, hi, n, jitter, rng);
    if (lo && hi) check_gap(hi, lo, n, jitter, rng);

    std::vector<FractionalIndex> keys;
    for (; pos < size && keys.size() < 4096; ++pos) {
        // Both ends of the list are possible positions. With 3 keys a byte of 6 gives 6 % 4 = 2,
        // the gap between `keys[1]` and `keys[2]`.
        const std::size_t at = keys.empty() ? 0 : data[pos] % (keys.size() + 1);
        std::optional<FractionalIndex> left, right;
        if (at > 0) left = keys[at - 1];
        if (at < keys.size()) right = keys[at];
        auto k = FractionalIndex::key_for_gap(left, right);
        VESK_CHECK(k.has_value(), "no key between two keys the engine made");
        VESK_CHECK(strictly_inside(*k, left, right), "engine key outside its gap");
        // Inserting at `at` keeps the list sorted, which the next choice of `left` and `right`
        // relies on.
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), *k);
    }
}

}  // namespace vesk::fuzz
