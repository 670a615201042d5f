#pragma once
// A JSON number as the reader found it: an unsigned 64-bit integer (a
// non-negative integer without fraction or exponent that fits), a signed 64-bit
// integer (a negative one that fits), or a 64-bit float (everything else,
// including -0 and integers beyond 64 bits).
#include <cstdint>

namespace ve_core::json {

class Number {
public:
    enum class Kind { U64, I64, F64 };

    constexpr Number() = default;
    static constexpr Number from_u64(std::uint64_t v) { return Number(Kind::U64, v, 0, 0); }
    // Negative values only stay signed; a non-negative one is held as U64 so that
    // equal numbers have one form.
    static constexpr Number from_i64(std::int64_t v) {
        return v < 0 ? Number(Kind::I64, 0, v, 0) : from_u64(static_cast<std::uint64_t>(v));
    }
    static constexpr Number from_f64(double v) { return Number(Kind::F64, 0, 0, v); }

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr bool is_u64() const noexcept { return kind_ == Kind::U64; }
    constexpr bool is_i64() const noexcept { return kind_ == Kind::I64; }
    constexpr bool is_f64() const noexcept { return kind_ == Kind::F64; }
    constexpr std::uint64_t u64() const noexcept { return u64_; }
    constexpr std::int64_t i64() const noexcept { return i64_; }
    constexpr double f64() const noexcept { return f64_; }

    // The value as a 64-bit float, whatever its kind.
    constexpr double to_f64() const noexcept {
        switch (kind_) {
            case Kind::U64: return static_cast<double>(u64_);
            case Kind::I64: return static_cast<double>(i64_);
            case Kind::F64: return f64_;
        }
        return f64_;
    }

    friend constexpr bool operator==(const Number& a, const Number& b) noexcept {
        if (a.kind_ != b.kind_) return false;
        switch (a.kind_) {
            case Kind::U64: return a.u64_ == b.u64_;
            case Kind::I64: return a.i64_ == b.i64_;
            case Kind::F64: return a.f64_ == b.f64_;
        }
        return false;
    }

private:
    constexpr Number(Kind k, std::uint64_t u, std::int64_t i, double f) : kind_(k), u64_(u), i64_(i), f64_(f) {}
    Kind kind_ = Kind::U64;
    std::uint64_t u64_ = 0;
    std::int64_t i64_ = 0;
    double f64_ = 0;
};

}  // namespace ve_core::json
