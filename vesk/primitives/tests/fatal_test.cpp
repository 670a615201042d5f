/*
 * Checks that a fatal stop arrives as an exception carrying the bare message and the call site,
 * and that error text adds a backtrace only when KESTROVA_BACKTRACE is set.
 */
#include "vesk/primitives/fatal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vesk {
namespace {

TEST(Fatal, IsAnInvariantViolationWithTheMessageAlone) {
    try {
        fatal("x");
        FAIL();
    } catch (const ve_core::InvariantViolation& e) {
        EXPECT_STREQ(e.what(), "x");
        EXPECT_NE(std::string(e.where().file).find("fatal_test.cpp"), std::string::npos);
    }
    EXPECT_THROW(VESK_CHECK(1 + 1 == 3, "assertion failed: arithmetic"), FatalError);
    EXPECT_NO_THROW(VESK_CHECK(true, "never"));
}

TEST(LocatedErrorText, MessageAndPlaceThenOptionalBacktrace) {
    // The function name "f" does not appear in the text, which gives only file, line and column.
    ve_core::SourceLocation where{"file.cpp", "f", 12, 5};
    ::unsetenv("KESTROVA_BACKTRACE");
    EXPECT_EQ(located_error_text("msg", where), "msg at file.cpp:12:5");
    ::setenv("KESTROVA_BACKTRACE", "1", 1);
    std::string with = located_error_text("msg", where);
    ::unsetenv("KESTROVA_BACKTRACE");
    EXPECT_EQ(with.rfind("msg at file.cpp:12:5\nBacktrace:\n", 0), 0u);
    // A strictly greater size proves that something follows the Backtrace heading.
    EXPECT_GT(with.size(), std::string("msg at file.cpp:12:5\nBacktrace:\n").size());
}

}  // namespace
}  // namespace vesk
