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
        n.mark_ = mark_of(Kind::I64);
        n.i64_ = v;
        return n;
    }
    static constexpr Number from_f64(double v) {
        Number n;
        n.mark_ = mark_of(Kind::F64);
        n.f64_ = v;
        return n;
    }

    constexpr Kind kind() const noexcept { return static_cast<Kind>(mark_ - first_mark); }
    constexpr bool is_u64() const noexcept { return kind() == Kind::U64; }
    constexpr bool is_i64() const noexcept { return kind() == Kind::I64; }
    constexpr bool is_f64() const noexcept { return kind() == Kind::F64; }
    // The held value; another kind's accessor reads 0.
    constexpr std::uint64_t u64() const noexcept { return is_u64() ? u64_ : 0; }
    constexpr std::int64_t i64() const noexcept { return is_i64() ? i64_ : 0; }
    constexpr double f64() const noexcept { return is_f64() ? f64_ : 0; }

    // The value as a 64-bit float, whatever its kind.
    constexpr double to_f64() const noexcept {
        switch (kind()) {
            case Kind::U64: return static_cast<double>(u64_);
            case Kind::I64: return static_cast<double>(i64_);
            case Kind::F64: return f64_;
        }
        return f64_;
    }

    friend constexpr bool operator==(const Number& a, const Number& b) noexcept {
        if (a.mark_ != b.mark_) return false;
        switch (a.kind()) {
            case Kind::U64: return a.u64_ == b.u64_;
            case Kind::I64: return a.i64_ == b.i64_;
            case Kind::F64: return a.f64_ == b.f64_;
        }
        return false;
    }

private:
    friend class Value;
    // A free value holds a number as these 16 bytes: the kind lives in the last
    // byte, where a value keeps the mark of what it holds.
    static constexpr unsigned char first_mark = 0x22;
    static constexpr unsigned char mark_of(Kind k) { return static_cast<unsigned char>(first_mark + static_cast<int>(k)); }

    union {
        std::uint64_t u64_ = 0;
        std::int64_t i64_;
        double f64_;
    };
    unsigned char unused_[7]{};
    unsigned char mark_ = first_mark;
};

static_assert(sizeof(Number) == 16);

}  // namespace ve_core::json
