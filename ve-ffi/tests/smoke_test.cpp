/*
 * Fails when the contract version the library reports is not 26.
 */
#include <gtest/gtest.h>
#include "ve_ffi/reelcore.h"
TEST(Smoke, Version) { EXPECT_EQ(ve_ffi_contract_version(), 26u); }
