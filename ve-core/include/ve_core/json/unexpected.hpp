/*
 * Pairs a kind tag with the payload that kind needs, so a mismatch can be captured first and
 * worded later by describe(). Each static factory sets the tag through the private constructor and
 * fills at most one payload field, leaving the others at their defaults. There are no setters, so
 * tag and payload stay matched.
 */
#pragma once
// What a reader found where it wanted something else, as data-error texts
// describe it: "null", "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"x\"", "sequence", "map".
#include <cstdint>
#include <string>

namespace ve_core::json {

class Unexpected {
public:
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map, Unit, UnitVariant, NewtypeVariant };

    static Unexpected null() { return Unexpected(Kind::Null); }
    static Unexpected boolean(bool b) {
        Unexpected u(Kind::Bool);
        u.bool_ = b;
        return u;
    }
    static Unexpected unsigned_integer(std::uint64_t v) {
        Unexpected u(Kind::Unsigned);
        u.u64_ = v;
        return u;
    }
    static Unexpected signed_integer(std::int64_t v) {
        Unexpected u(Kind::Signed);
        u.i64_ = v;
        return u;
    }
    static Unexpected floating(double v) {
        Unexpected u(Kind::Float);
        u.f64_ = v;
        return u;
    }
    // Taken by value and moved in: the object owns its text and does not depend on the buffer it
    // came from.
    static Unexpected string(std::string text) {
        Unexpected u(Kind::String);
        u.text_ = std::move(text);
        return u;
    }
    static Unexpected sequence() { return Unexpected(Kind::Sequence); }
    static Unexpected map() { return Unexpected(Kind::Map); }
    static Unexpected unit() { return Unexpected(Kind::Unit); }
    static Unexpected unit_variant() { return Unexpected(Kind::UnitVariant); }
    static Unexpected newtype_variant() { return Unexpected(Kind::NewtypeVariant); }

    Kind kind() const noexcept { return kind_; }

    // The description used inside data-error texts.
    std::string describe() const;

private:
    // Private, so outside code cannot make a kind such as Signed without going through the factory
    // that stores its number.
    explicit Unexpected(Kind k) : kind_(k) {}
    Kind kind_;
    bool bool_ = false;
    std::uint64_t u64_ = 0;
    std::int64_t i64_ = 0;
    double f64_ = 0;
    std::string text_;
};

}  // namespace ve_core::json
