/*
 * Pins the order, the search and the sharing of the font list. Sorting adds an empty name at the
 * front for the system font, and filtering then runs on that sorted list and keeps its order.
 */
#include "shell/uikit/font_families.hpp"

#include <gtest/gtest.h>

namespace uikit = kestrova::shell::uikit;

namespace {

const QStringList given{"beta", "Alpha", "alpha", "Gamma Sys", "SysMono"};

TEST(FontFamilies, SortsStablyWithoutCaseAndPutsTheSystemFontFirst) {
    EXPECT_EQ(uikit::sortFontFamilies(given), (QStringList{"", "Alpha", "alpha", "beta", "Gamma Sys", "SysMono"}));
    // "b" stays ahead of "B" because equal names keep their input order; case never breaks a tie.
    EXPECT_EQ(uikit::sortFontFamilies({"b", "B", "a"}), (QStringList{"", "a", "b", "B"}));
}

TEST(FontFamilies, FiltersByCaseInsensitiveContainment) {
    const QStringList sorted = uikit::sortFontFamilies(given);
    struct Case {
        QString query;
        QStringList kept;
    };
    // The empty entry is kept for "sys" and "SyStEm" but not for "system font".
    const Case cases[] = {
        {"", sorted},
        {"sys", {"", "Gamma Sys", "SysMono"}},
        {"SyStEm", {""}},
        {"system font", {}},
        {"ALPHA", {"Alpha", "alpha"}},
        {" sys", {"Gamma Sys"}},  // typed spaces count
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(uikit::filterFontFamilies(sorted, c.query), c.kept);
    }
}

TEST(FontFamilies, InstalledListIsBuiltOnceWithTheSystemFontFirst) {
    const QStringList& families = uikit::fontFamilies();
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(families.first(), QString());
    // Compares addresses, not contents: both calls must return the same list object.
    EXPECT_EQ(&families, &uikit::fontFamilies());
}

}  // namespace
