#pragma once
// The text forms of numbers. Floats use the shortest digits that read back as
// the same value, laid out in plain decimal notation for decimal exponents
// -5..15 (64-bit) or -6..12 (32-bit) and in scientific notation otherwise;
// a float that is not finite is written `null`.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ve_core::json {

// The most bytes the text of a 64-bit float or integer takes.
inline constexpr std::size_t max_number_text = 48;
// The text written at `out`, which has room for max_number_text bytes; gives
// its end. For writers that write many numbers into one buffer.
char* write_f64(char* out, double v);
char* write_u64(char* out, std::uint64_t v);
char* write_i64(char* out, std::int64_t v);

void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
std::string format_f64(double v);
std::string format_f32(float v);

// Always plain decimal, ".0" when there is no fraction, "-0.0" for negative
// zero; used where a float is shown inside a message ("floating point `1.0`").
void append_float_plain(std::string& out, double v);
std::string format_float_plain(double v);

void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
// Signed 128-bit integers take up to 39 digits and the sign.
void append_i128(std::string& out, __int128 v);
std::string format_i128(__int128 v);

}  // namespace ve_core::json
