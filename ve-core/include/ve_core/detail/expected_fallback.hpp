/*
 * Provides a value-or-error type built on std::variant, with the value at index 0 and the error at
 * index 1. A function returns either a plain value or an unexpected wrapper, and both convert
 * implicitly to expected. Callers then test has_value, or chain and_then, transform, or_else and
 * transform_error, which pass the untouched side through. value() throws on an error, while
 * operator* and error() require that the caller already knows which side is held.
 */
#pragma once
// A minimal std::expected for standard libraries that lack it (clang 14 with
// libstdc++ 12, used by the fuzz build). Only the members the project uses.
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <variant>

namespace ve_core::fallback {

// Marks an error on its way into an expected, so that it is not taken for a value even when the
// value and error types are the same.
template <class E>
class unexpected {
public:
    constexpr explicit unexpected(const E& e) : error_(e) {}
    constexpr explicit unexpected(E&& e) : error_(std::move(e)) {}
    template <class... Args>
    constexpr explicit unexpected(std::in_place_t, Args&&... args) : error_(std::forward<Args>(args)...) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }
    friend constexpr bool operator==(const unexpected& a, const unexpected& b) { return a.error_ == b.error_; }

private:
    E error_;
};
// Taking E by value lets arrays decay: unexpected("bad") becomes unexpected<const char*>, which
// can still convert to an expected whose error is a std::string.
template <class E>
unexpected(E) -> unexpected<E>;

struct unexpect_t {
    // The explicit constructor stops a bare {} from turning into this tag and selecting the error
    // constructor by accident.
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

// Carries its own copy of the error, so a handler can read it after the expected that threw is
// gone.
template <class E>
class bad_expected_access : public std::exception {
public:
    explicit bad_expected_access(E e) : error_(std::move(e)) {}
    const char* what() const noexcept override { return "bad access to expected without value"; }
    const E& error() const& noexcept { return error_; }

private:
    E error_;
};

template <class T, class E>
class expected;

namespace detail {
template <class X>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<expected<T, E>> : std::true_type {};
}  // namespace detail

// A variant cannot hold void, so expected<void, E> stores std::monostate as its value and the
// accessors leave it out by testing T.
template <class T, class E>
class expected {
    using Storage = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = unexpected<E>;

    // The default state is success, which is what makes "return {};" work in a function returning
    // expected<void, E>. For other types the value is value-initialised, so an int becomes 0.
    constexpr expected()
        requires(std::is_void_v<T> || std::is_default_constructible_v<T>)
        : v_(std::in_place_index<0>) {}
    // The exclusions keep this greedy template from capturing copies of the expected itself,
    // unexpected errors and the in_place tag, which belong to other constructors.
    template <class U = Storage>
        requires(!std::is_void_v<T> && std::is_constructible_v<Storage, U &&> &&
                 !std::is_same_v<std::remove_cvref_t<U>, expected> &&
                 !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>)
    constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    // G may differ from E as long as E can be built from it, so a function can return a simpler
    // error type than the one it declares.
    template <class G>
        requires std::is_constructible_v<E, const G&>
    constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
        requires std::is_constructible_v<E, G>
    constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
    template <class... Args>
    constexpr explicit expected(std::in_place_t, Args&&... args)
        : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
    template <class... Args>
    constexpr explicit expected(unexpect_t, Args&&... args) : v_(std::in_place_index<1>, std::forward<Args>(args)...) {}

    // Tests the index rather than the type, so it stays correct when T and E are the same type.
    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr decltype(auto) value() & {
        check();
        // The parentheses matter: with decltype(auto) they make the result a reference to the
        // stored value. For void T no return statement remains and the result is void.
        if constexpr (!std::is_void_v<T>) return (std::get<0>(v_));
    }
    constexpr decltype(auto) value() const& {
        check();
        if constexpr (!std::is_void_v<T>) return (std::get<0>(v_));
    }
    constexpr decltype(auto) value() && {
        check();
        if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(v_));
    }
    // Precondition: an error is held. With a value inside, get_if gives null and dereferencing it
    // is undefined behaviour; operator* has the mirrored rule.
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
    constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

    constexpr decltype(auto) operator*() & noexcept {
        if constexpr (!std::is_void_v<T>) return (*std::get_if<0>(&v_));
    }
    constexpr decltype(auto) operator*() const& noexcept {
        if constexpr (!std::is_void_v<T>) return (*std::get_if<0>(&v_));
    }
    constexpr decltype(auto) operator*() && noexcept {
        if constexpr (!std::is_void_v<T>) return std::move(*std::get_if<0>(&v_));
    }
    constexpr auto* operator->() noexcept { return std::get_if<0>(&v_); }
    constexpr const auto* operator->() const noexcept { return std::get_if<0>(&v_); }

    // Returns by value, and the fallback argument is evaluated even when it is not needed; or_else
    // runs its function only on an error.
    template <class U>
    constexpr Storage value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(v_) : static_cast<Storage>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr Storage value_or(U&& fallback) && {
        return has_value() ? std::move(std::get<0>(v_)) : static_cast<Storage>(std::forward<U>(fallback));
    }

    template <class F>
    constexpr auto and_then(F&& f) const& {
        return and_then_impl(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        return and_then_impl(std::move(*this), std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) const& {
        return transform_impl(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) && {
        return transform_impl(std::move(*this), std::forward<F>(f));
    }
    // The function must return something convertible to this same expected type, so it can recover
    // with a value or hand on another error.
    template <class F>
    constexpr expected or_else(F&& f) const& {
        if (has_value()) return *this;
        return std::invoke(std::forward<F>(f), error());
    }
    template <class F>
    constexpr expected or_else(F&& f) && {
        if (has_value()) return std::move(*this);
        return std::invoke(std::forward<F>(f), std::move(*this).error());
    }
    // Only a const overload exists, so the value is copied into the result even when called on a
    // temporary.
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
        if (has_value()) {
            if constexpr (std::is_void_v<T>) return expected<T, G>();
            else return expected<T, G>(std::in_place, std::get<0>(v_));
        }
        return expected<T, G>(unexpect, std::invoke(std::forward<F>(f), error()));
    }

    // Two errors compare by error and two values by value; two successes of void T are equal.
    template <class T2, class E2>
    friend constexpr bool operator==(const expected& a, const expected<T2, E2>& b) {
        if (a.has_value() != b.has_value()) return false;
        if (!a.has_value()) return a.error() == b.error();
        if constexpr (std::is_void_v<T>) return true;
        else return *a == *b;
    }
    template <class U>
        requires(!detail::is_expected<U>::value)
    friend constexpr bool operator==(const expected& a, const U& v) {
        return a.has_value() && *a == v;
    }
    template <class G>
    friend constexpr bool operator==(const expected& a, const unexpected<G>& u) {
        return !a.has_value() && a.error() == u.error();
    }

private:
    constexpr void check() const {
        if (!has_value()) throw bad_expected_access<E>(error());
    }
    // Self is a const reference or an rvalue, so forwarding it copies or moves the contents to
    // match the overload called. The function must itself return an expected, since R is built
    // from the error when there is no value.
    template <class Self, class F>
    static constexpr auto and_then_impl(Self&& self, F&& f) {
        if constexpr (std::is_void_v<T>) {
            using R = std::remove_cvref_t<std::invoke_result_t<F>>;
            if (self.has_value()) return std::invoke(std::forward<F>(f));
            return R(unexpect, std::forward<Self>(self).error());
        } else {
            using R = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
            if (self.has_value()) return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
            return R(unexpect, std::forward<Self>(self).error());
        }
    }
    template <class Self, class F>
    static constexpr auto transform_impl(Self&& self, F&& f) {
        if constexpr (std::is_void_v<T>) {
            using U = std::remove_cv_t<std::invoke_result_t<F>>;
            if (!self.has_value()) return expected<U, E>(unexpect, std::forward<Self>(self).error());
            // A void result cannot be passed to a constructor, so the function is run first and an
            // empty success returned.
            if constexpr (std::is_void_v<U>) {
                std::invoke(std::forward<F>(f));
                return expected<U, E>();
            } else {
                return expected<U, E>(std::in_place, std::invoke(std::forward<F>(f)));
            }
        } else {
            using U = std::remove_cv_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
            if (!self.has_value()) return expected<U, E>(unexpect, std::forward<Self>(self).error());
            if constexpr (std::is_void_v<U>) {
                std::invoke(std::forward<F>(f), *std::forward<Self>(self));
                return expected<U, E>();
            } else {
                return expected<U, E>(std::in_place, std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
            }
        }
    }

    // Every test and accessor goes by index, so swapping the two alternatives would exchange
    // success and failure.
    std::variant<Storage, E> v_;
};

}  // namespace ve_core::fallback
