/*
 * Supplies the pieces run-length columns need for 128-bit values and run headers: decimal text, a
 * zigzag varint of at most 19 bytes, and a signed count that opens each run.
 */
#include "vesk/history/codec/columnar/rle.hpp"

#include <algorithm>

namespace vesk::columnar {

std::string int128_to_string(Int128 v) {
    if (v == 0) return "0";
    bool negative = v < 0;
    // Negating as unsigned also works for the minimum value, whose magnitude does not fit in
    // Int128.
    UInt128 mag = negative ? UInt128(0) - static_cast<UInt128>(v) : static_cast<UInt128>(v);
    std::string digits;
    while (mag != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
    }
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

void ValueCodec<Int128>::write(ByteVec& out, Int128 v) {
    // Zigzag keeps small magnitudes short whatever their sign: 0, -1, 1, -2 become 0, 1, 2, 3.
    UInt128 z = (static_cast<UInt128>(v) << 1) ^ static_cast<UInt128>(v >> 127);
    reserve_more(out, 19);
    do {
        auto byte = static_cast<std::uint8_t>(z & 0x7F);
        z >>= 7;
        if (z != 0) byte |= 0x80;
        out.push_back(byte);
    } while (z != 0);
}

compact::CResult<Int128> ValueCodec<Int128>::read(compact::Reader& r) {
    UInt128 z = 0;
    for (unsigned k = 0; k < 19; ++k) {
        auto b = r.u8();
        if (!b.has_value()) return ve_core::unexpected(b.error());
        // 18 groups hold 126 bits: the 19th byte may carry 2 more, nothing else.
        if (k == 18 && *b > 3) return compact::fail(CompactError::Kind::BadVarint);
        z |= static_cast<UInt128>(*b & 0x7F) << (7 * k);
        if ((*b & 0x80) == 0) {
            return static_cast<Int128>(z >> 1) ^ -static_cast<Int128>(z & 1);
        }
    }
    return compact::fail(CompactError::Kind::BadVarint);
}

// An empty result means no further run. A header cut short gives the same and leaves r where it
// was; a malformed varint is an error only when strict.
ColResult<std::optional<RunHeader>> read_run_header(compact::Reader& r, bool strict) {
    if (r.at_end()) return std::optional<RunHeader>();
    compact::Reader probe = r;
    auto h = probe.i64();
    if (!h.has_value()) {
        if (strict && h.error().kind() != CompactError::Kind::UnexpectedEnd) return ser_fail(h.error());
        return std::optional<RunHeader>();
    }
    r = probe;
    if (*h == 0) return rle_fail("Invalid count");
    // The sign becomes the flag and the magnitude the length: -3 gives length 3 and true.
    std::uint64_t len = *h > 0 ? static_cast<std::uint64_t>(*h) : std::uint64_t(0) - static_cast<std::uint64_t>(*h);
    if (len > kMaxRunLength) return rle_fail(fmt::format(" decode Rle count is too large : {}", len));
    return std::optional<RunHeader>(RunHeader{len, *h < 0});
}

}  // namespace vesk::columnar
