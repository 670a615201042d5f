/*
 * Packs a column of bools into varint run lengths. The values are not stored, since runs
 * alternate: the decoder flips its value at each length, so both sides have to begin from matching
 * states. Outside strict mode a malformed length ends the data quietly, while an oversized one is
 * an error.
 */
#include "vesk/history/codec/columnar/bool_rle.hpp"

namespace vesk::columnar {

void BoolRleEncoder::push(bool v) {
    if (v == last_) {
        ++count_;
    } else {
        // With last_ false and count_ 0, pushing true, true, false writes 0 and 2, and finish adds
        // 1; the zero keeps the alternation right.
        compact::write_u64(out_, count_);
        last_ = v;
        count_ = 1;
    }
}

ByteVec BoolRleEncoder::finish() && {
    if (count_ != 0) compact::write_u64(out_, count_);
    return std::move(out_);
}

ByteVec encode_bool_column(const std::vector<bool>& values) {
    BoolRleEncoder enc;
    for (bool v : values) enc.push(v);
    return std::move(enc).finish();
}

namespace {
// A run length; nothing at the end (or, unless strict, at a malformed varint).
ColResult<std::optional<std::uint64_t>> read_len(compact::Reader& r, bool strict) {
    if (r.at_end()) return std::optional<std::uint64_t>();
    // Reading through a copy leaves r in front of a length that cannot be read.
    compact::Reader probe = r;
    auto n = probe.u64();
    if (!n.has_value()) {
        if (strict && n.error().kind() != CompactError::Kind::UnexpectedEnd) return ser_fail(n.error());
        return std::optional<std::uint64_t>();
    }
    r = probe;
    if (*n > kMaxRunLength) return rle_fail(fmt::format(" decode Rle count is too large : {}", *n));
    return std::optional<std::uint64_t>(*n);
}
}  // namespace

ColResult<std::optional<bool>> BoolRleDecoder::step(bool strict) {
    // A loop, because a zero length flips the value and holds no element.
    while (left_ == 0) {
        auto n = read_len(r_, strict);
        if (!n.has_value()) return col_fail(n.error());
        if (!n->has_value()) return std::optional<bool>();
        value_ = !value_;
        left_ = **n;
    }
    --left_;
    return std::optional<bool>(value_);
}

std::optional<bool> BoolRleDecoder::next() {
    auto v = step(false);
    if (!v.has_value()) return std::nullopt;
    return *v;
}

// Works on a copy of the reader, so nothing is consumed, and stops as soon as want is reached.
ColResult<std::uint64_t> BoolRleDecoder::count_available(std::uint64_t want) const {
    compact::Reader r = r_;
    std::uint64_t avail = left_;
    while (avail < want) {
        auto n = read_len(r, false);
        if (!n.has_value()) return col_fail(n.error());
        if (!n->has_value()) break;
        avail += **n;
    }
    return avail;
}

ColResult<TakeResult<bool>> BoolRleDecoder::take_n_finalize(std::uint64_t n) {
    auto avail = count_available(n);
    if (!avail.has_value()) return col_fail(avail.error());
    // Testing the supply before reserving keeps a wrong n from claiming memory.
    if (*avail < n) return rle_fail(fmt::format("The elements of decoder is less than n({})", n));
    if (n > kMaxColumnElements) return too_many_elements(kMaxColumnElements);
    TakeResult<bool> out;
    out.values.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        auto v = step(false);
        if (!v.has_value()) return col_fail(v.error());
        if (!v->has_value()) return rle_fail(fmt::format("The elements of decoder is less than n({})", n));
        out.values.push_back(**v);
    }
    out.rest = r_.rest();
    return out;
}

ColResult<std::vector<bool>> BoolRleDecoder::decode_all(std::uint64_t max) {
    // Asking for one more than max is enough to notice an excess without counting the rest.
    auto avail = count_available(max + 1);
    if (!avail.has_value()) return col_fail(avail.error());
    if (*avail > max) return too_many_elements(max);
    std::vector<bool> out;
    out.reserve(static_cast<std::size_t>(*avail));
    while (true) {
        auto v = step(false);
        if (!v.has_value()) return col_fail(v.error());
        if (!v->has_value()) break;
        out.push_back(**v);
    }
    return out;
}

}  // namespace vesk::columnar
