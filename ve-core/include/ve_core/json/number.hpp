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
    static constexpr Number from_u64(std::uint64_t v) {
        Number n;
        n.u64_ = v;
        return n;
    }
    // Negative values only stay signed; a non-negative one is held as U64 so that
    // equal numbers have one form.
    static constexpr Number from_i64(std::int64_t v) {
        if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
        Number n;
        n.kind_ = Kind::I64;
        n.i64_ = v;
        return n;
    }
    static constexpr Number from_f64(double v) {
        Number n;
        n.kind_ = Kind::F64;
        n.f64_ = v;
        return n;
    }

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr bool is_u64() const noexcept { return kind_ == Kind::U64; }
    constexpr bool is_i64() const noexcept { return kind_ == Kind::I64; }
    constexpr bool is_f64() const noexcept { return kind_ == Kind::F64; }
    // The held value; another kind's accessor reads 0.
    constexpr std::uint64_t u64() const noexcept { return kind_ == Kind::U64 ? u64_ : 0; }
    constexpr std::int64_t i64() const noexcept { return kind_ == Kind::I64 ? i64_ : 0; }
    constexpr double f64() const noexcept { return kind_ == Kind::F64 ? f64_ : 0; }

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
    // One of the three, as kind_ says: a value costs 16 bytes.
    Kind kind_ = Kind::U64;
    union {
        std::uint64_t u64_ = 0;
        std::int64_t i64_;
        double f64_;
    };
};

}  // namespace ve_core::json
