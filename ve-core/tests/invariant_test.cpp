#include "ve_core/invariant.hpp"

#include <gtest/gtest.h>

TEST(Invariant, ThrowsWithMessageAndLocation) {
    try {
        VE_INVARIANT(1 + 1 == 3, "arithmetic broke");
        FAIL() << "no throw";
    } catch (const ve_core::InvariantViolation& e) {
        EXPECT_STREQ(e.what(), "arithmetic broke");
        EXPECT_GT(e.where().line, 0u);
    }
    EXPECT_NO_THROW(VE_INVARIANT(true, "fine"));
}

TEST(SourceLocation, RecordsFileLineAndColumn) {
    auto here = ve_core::SourceLocation::current();
    EXPECT_NE(std::string(here.file).find("invariant_test.cpp"), std::string::npos);
    EXPECT_GT(here.line, 0u);
    EXPECT_GT(here.column, 0u);
}
