// The same cases run against std::expected and the fallback used by clang 14.
#include "ve_core/detail/expected_fallback.hpp"
#include "ve_core/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The fixture has no state. Its parameter only selects which implementation a test runs against.
template <class Kit>
class ExpectedTest : public ::testing::Test {};

// A list of test types can hold types but not templates, so a kit wraps the two templates as
// members.
struct StdKit {
    template <class T, class E>
    using expected = ve_core::expected<T, E>;
    template <class E>
    using unexpected = ve_core::unexpected<E>;
};
struct FallbackKit {
    template <class T, class E>
    using expected = ve_core::fallback::expected<T, E>;
    template <class E>
    using unexpected = ve_core::fallback::unexpected<E>;
};
using Kits = ::testing::Types<StdKit, FallbackKit>;
TYPED_TEST_SUITE(ExpectedTest, Kits);

// TypeParam is the kit. Its members depend on a template parameter, hence the `typename` and
// `template` keywords in the aliases.
TYPED_TEST(ExpectedTest, HoldsValueOrError) {
    using E = typename TypeParam::template expected<int, std::string>;
    using U = typename TypeParam::template unexpected<std::string>;
    E ok = 5;
    // The wrapper marks the string as an error; a bare value, as in the line above, becomes the
    // held value.
    E bad = U("no");
    EXPECT_TRUE(ok.has_value());
    EXPECT_TRUE(static_cast<bool>(ok));
    EXPECT_EQ(*ok, 5);
    EXPECT_EQ(ok.value(), 5);
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "no");
    EXPECT_EQ(bad.value_or(7), 7);
    EXPECT_EQ(ok.value_or(7), 5);
}

// libstdc++ 12's std::expected has no monadic members, so project code must not
// rely on them; the fallback keeps them for code written against newer libraries.
TEST(ExpectedFallback, ComposesWithAndThenTransformOrElse) {
    using E = ve_core::fallback::expected<int, std::string>;
    using U = ve_core::fallback::unexpected<std::string>;
    E ok = 2;
    E bad = U("e");
    auto twice = [](int v) { return E(v * 2); };
    // The function runs on the held 2 and gives 4; on an error it is skipped and the error passes
    // through.
    EXPECT_EQ(*ok.and_then(twice), 4);
    EXPECT_EQ(bad.and_then(twice).error(), "e");
    EXPECT_EQ(*ok.transform([](int v) { return std::to_string(v); }), "2");
    EXPECT_EQ(bad.transform([](int v) { return v + 1; }).error(), "e");
    // The reverse of and_then: the function runs only on an error, so the good value below stays
    // 2.
    EXPECT_EQ(*bad.or_else([](const std::string&) { return E(9); }), 9);
    EXPECT_EQ(*ok.or_else([](const std::string&) { return E(9); }), 2);
}

TYPED_TEST(ExpectedTest, VoidAndMoveOnlyValues) {
    using V = typename TypeParam::template expected<void, int>;
    using U = typename TypeParam::template unexpected<int>;
    // With void there is nothing to hold, so default construction means success.
    V ok;
    V bad = U(3);
    EXPECT_TRUE(ok.has_value());
    EXPECT_EQ(bad.error(), 3);
    using P = typename TypeParam::template expected<std::unique_ptr<int>, int>;
    P p = std::make_unique<int>(4);
    EXPECT_EQ(**p, 4);
    // std::move selects the overload that gives the pointer up; reading it from an lvalue would
    // need a copy, which unique_ptr does not have.
    std::unique_ptr<int> taken = std::move(p).value();
    EXPECT_EQ(*taken, 4);
    struct S {
        int x;
    };
    typename TypeParam::template expected<S, int> s = S{8};
    EXPECT_EQ(s->x, 8);
}

}  // namespace
