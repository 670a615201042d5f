/*
 * Compares the symbols that the built library really exports, as nm lists them, with the
 * interface's own list of names, and pins the counts and the contract version so that a change to
 * the interface has to be made on purpose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "ve_ffi/exported_names.hpp"
#include "ve_ffi/operations.hpp"
#include "ve_ffi/reelcore.h"

namespace {

std::set<std::string> dynamic_symbols(const std::string& library) {
    std::set<std::string> names;
    std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // If the command can't be started, the empty set makes the comparison fail rather than pass.
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // nm prints the address and type before the name, so the name is what follows the last
        // space.
        auto space = text.rfind(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    pclose(pipe);
    return names;
}

TEST(ExportedSymbols, LibraryExportsExactlyTheInterface) {
    auto expected_list = ve_ffi::exported_names();
    std::set<std::string> expected(expected_list.begin(), expected_list.end());
    ASSERT_EQ(expected_list.size(), 165u);
    // The set drops repeated names, so a size below that of the list means a duplicate.
    ASSERT_EQ(expected.size(), 165u) << "the list of exported names has duplicates";
    EXPECT_EQ(ve_ffi::operation_count, 54u);

    auto actual = dynamic_symbols(KESTROVA_REELCORE_PATH);
    // Set equality works both ways: a missing name fails, and so does an extra symbol that leaked
    // out of the library.
    EXPECT_EQ(actual, expected);
}

TEST(ExportedSymbols, ContractVersionIs26) { EXPECT_EQ(ve_ffi_contract_version(), 26u); }

}  // namespace
