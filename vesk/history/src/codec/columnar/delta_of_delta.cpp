/*
 * Packs a column of 64-bit integers by storing the first value whole and, for each later one, how
 * much the step between neighbours changed, in a prefix code of 1 to 69 bits. The encoder gathers
 * codes in 64-bit words and finish() turns them into bytes; the decoder reads those bit by bit,
 * rebuilding the step and then the value. Both sides carry the previous value and step, so
 * decoding must run in order from the start. Prefixes, payload widths and biases in push() and
 * try_next() must change together.
 */
#include "vesk/history/codec/columnar/delta_of_delta.hpp"

namespace vesk::columnar {

// Bits fill a word from the top down. The value must have no bits set above its low n, or they
// would be ORed over codes already written.
void DeltaOfDeltaEncoder::push_bits(std::uint64_t value, unsigned n) {
    if (used_ == 64) {
        words_.push_back(0);
        used_ = 0;
    }
    unsigned free = 64 - used_;
    if (n <= free) {
        if (n != 0) words_.back() |= (n == 64 ? value : value << (free - n));
        used_ += n;
        return;
    }
    // The code straddles two words: with 60 bits used and n = 9, the top 4 bits finish this word,
    // the low 5 open the next, and used_ becomes 5.
    unsigned low = n - free;
    words_.back() |= value >> low;
    words_.push_back(value << (64 - low));
    used_ = low;
}

ColResult<bool> DeltaOfDeltaEncoder::push(std::int64_t v) {
    if (!head_.has_value()) {
        head_ = v;
        prev_ = v;
        return true;
    }
    has_codes_ = true;
    std::int64_t delta;
    if (__builtin_sub_overflow(v, prev_, &delta)) return col_fail(ColumnarError::rle_encode("delta overflow 64 bits"));
    std::int64_t dod;
    if (__builtin_sub_overflow(delta, prev_delta_, &dod)) {
        return col_fail(ColumnarError::rle_encode("delta of delta overflow 64 bits"));
    }
    prev_ = v;
    prev_delta_ = delta;
    if (dod == 0) {
        push_bits(0, 1);
    } else if (dod >= -63 && dod <= 64) {
        // The bias moves each range to start at zero, so -63..64 becomes 0..127 and fills 7 bits
        // exactly. After a step of 2, a step of 3 gives dod 1, stored as prefix 10 and payload 64.
        push_bits((0b10ull << 7) | static_cast<std::uint64_t>(dod + 63), 9);
    } else if (dod >= -255 && dod <= 256) {
        push_bits((0b110ull << 9) | static_cast<std::uint64_t>(dod + 255), 12);
    } else if (dod >= -2047 && dod <= 2048) {
        push_bits((0b1110ull << 12) | static_cast<std::uint64_t>(dod + 2047), 16);
    } else if (dod >= -1048575 && dod <= 1048576) {
        push_bits((0b11110ull << 21) | static_cast<std::uint64_t>(dod + 1048575), 26);
    } else {
        push_bits(0b11111, 5);
        push_bits(static_cast<std::uint64_t>(dod), 64);
    }
    return true;
}

ByteVec DeltaOfDeltaEncoder::finish() && {
    ByteVec out;
    out.reserve(words_.size() * 8 + 9);
    if (!head_.has_value()) {
        // An empty column is an absent-head tag and a zero bit count, which create() reads back as
        // no values.
        out.push_back(0);
        out.push_back(0);
        return out;
    }
    out.push_back(1);
    compact::write_i64(out, *head_);
    std::uint8_t valid = 0;
    // Tells the decoder how many bits of the last byte are real, 1 to 8: used_ = 12 gives 4. Zero
    // is kept for a column without codes.
    if (has_codes_) valid = (used_ % 8 == 0) ? 8 : static_cast<std::uint8_t>(used_ % 8);
    out.push_back(valid);
    if (!has_codes_) return out;
    for (std::size_t i = 0; i + 1 < words_.size(); ++i) {
        // High byte first, so the first bit written is the top bit of the first byte, as
        // read_bits() expects.
        for (int b = 7; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(words_[i] >> (8 * b)));
    }
    unsigned last_bytes = (used_ + 7) / 8;
    for (unsigned b = 0; b < last_bytes; ++b) out.push_back(static_cast<std::uint8_t>(words_.back() >> (56 - 8 * b)));
    return out;
}

ColResult<ByteVec> encode_delta_of_delta_column(std::span<const std::int64_t> values) {
    DeltaOfDeltaEncoder enc;
    for (std::int64_t v : values) {
        auto ok = enc.push(v);
        if (!ok.has_value()) return col_fail(ok.error());
    }
    return std::move(enc).finish();
}

ColResult<DeltaOfDeltaDecoder> DeltaOfDeltaDecoder::create(ByteSpan bytes) {
    compact::Reader r(bytes);
    auto tag = r.option_tag();
    if (!tag.has_value()) return ser_fail(tag.error());
    DeltaOfDeltaDecoder d;
    if (*tag) {
        auto head = r.i64();
        if (!head.has_value()) return ser_fail(head.error());
        d.head_ = *head;
    }
    auto valid = r.u8();
    if (!valid.has_value()) return rle_fail("Invalid DeltaOfDelta input");
    d.stream_ = r.rest();
    std::uint64_t total = 8 * static_cast<std::uint64_t>(d.stream_.size());
    // Counts above 8 are taken as 8. Two stream bytes with valid = 4 leave 16 - 4 = 12 readable
    // bits.
    std::uint64_t unused = 8 - std::min<std::uint64_t>(*valid, 8);
    d.bits_ = total >= unused ? total - unused : 0;
    return d;
}

ColResult<std::uint64_t> DeltaOfDeltaDecoder::read_bits(unsigned n) {
    if (bits_ - pos_ < n) return rle_fail("DeltaOfDelta stream ends inside a code");
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        std::uint8_t byte = stream_[static_cast<std::size_t>(pos_ / 8)];
        v = (v << 1) | ((byte >> (7 - pos_ % 8)) & 1u);
        ++pos_;
    }
    return v;
}

ColResult<std::optional<std::int64_t>> DeltaOfDeltaDecoder::try_next() {
    if (head_.has_value()) {
        prev_ = *head_;
        head_.reset();
        return std::optional<std::int64_t>(prev_);
    }
    // The end is accepted only between codes; running out inside one is an error from read_bits().
    if (pos_ >= bits_) return std::optional<std::int64_t>();
    auto first = read_bits(1);
    if (!first.has_value()) return col_fail(first.error());
    std::int64_t dod = 0;
    if (*first == 1) {
        // Count further 1 bits of the prefix (at most four more).
        unsigned ones = 1;
        while (ones < 5) {
            auto b = read_bits(1);
            if (!b.has_value()) return col_fail(b.error());
            if (*b == 0) break;
            ++ones;
        }
        static constexpr unsigned kPayload[] = {0, 7, 9, 12, 21, 64};
        static constexpr std::int64_t kBias[] = {0, 63, 255, 2047, 1048575, 0};
        auto payload = read_bits(kPayload[ones]);
        if (!payload.has_value()) return col_fail(payload.error());
        dod = static_cast<std::int64_t>(*payload) - kBias[ones];
    }
    // Sums from malformed input may exceed 64 bits; unsigned arithmetic wraps there, where signed
    // overflow would be undefined.
    prev_delta_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_delta_) + static_cast<std::uint64_t>(dod));
    prev_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev_) + static_cast<std::uint64_t>(prev_delta_));
    return std::optional<std::int64_t>(prev_);
}

ColResult<std::vector<std::int64_t>> DeltaOfDeltaDecoder::decode_all(std::uint64_t max) {
    std::vector<std::int64_t> out;
    // A code takes at least one bit, so the unread bits plus the head bound the count; the cap
    // limits what is reserved up front.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>((head_.has_value() ? 1 : 0) + (bits_ - pos_), compact::kReserveBudget / 8)));
    while (true) {
        auto v = try_next();
        if (!v.has_value()) return col_fail(v.error());
        if (!v->has_value()) break;
        if (out.size() >= max) return too_many_elements(max);
        out.push_back(**v);
    }
    return out;
}

}  // namespace vesk::columnar
