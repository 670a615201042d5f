#pragma once
// Runs of doubles that are short decimals (samples, times, levels typed or read from
// text): written as one power of ten and the integers they are multiples of, packed
// at the bit width of their spread instead of eight bytes each. Both value forms (the
// compact form of states and the full form of change blocks) write such a run as one
// item of a list, behind their own tag; this holds the body they share.
//
// Body: unsigned LEB128 count k (at least 1), one byte exponent e (at most 22),
// zigzag LEB128 base b, one byte width w (at most 54), then k unsigned w-bit offsets
// packed little-endian (offset i at bit i*w), ceil(k*w/8) bytes. Element i is the
// double nearest (b + offset_i) / 10^e; every b + offset_i lies within +-(2^53 - 1).
#include <cstddef>
#include <cstdint>
#include <span>

#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk::compact {

// How many values from `from` on to write as one decimal run: 0 when the run there
// would not be smaller than writing each double alone.
std::size_t decimal_run_length(std::span<const VeskValue> values, std::size_t from);

// Appends the body of a run of `values` (all doubles, as `decimal_run_length` chose them).
void write_decimal_run(ByteVec& out, std::span<const VeskValue> values);

// Reads one run body of at most `max` elements and appends its doubles to `out`.
// Returns how many it appended; fails on any body the writer could not have written.
CResult<std::uint64_t> read_decimal_run(Reader& reader, std::uint64_t max, VeskValueList& out);

// Steps over one run body with the same checks; returns its element count.
CResult<std::uint64_t> skip_decimal_run(Reader& reader, std::uint64_t max);

}  // namespace vesk::compact
