// The words the Versions tab derives from the engine's records.
#include "kestrova/ve_ffi/ffi_error.hpp"
#include "versions/avatar_letter.hpp"
#include "versions/change_counts.hpp"
#include "versions/rel_time.hpp"
#include "versions/vc_error_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kestrova::versions {
namespace {

// The age is rounded down to whole units, with each unit starting at its exact bound: 59 seconds
// is "just now" and 60 is "1m ago", while 3599 / 60 gives 59 minutes and 3600 seconds becomes an
// hour.
TEST(RelTime, BoundsOfEachUnit) {
    constexpr std::int64_t now = 1'800'000'000;
    struct Case {
        std::int64_t unixTime;
        const char* text;
    };
    // Zero and negative times count as no time and give no text, and a time after now reads "just
    // now". Days are the largest unit and keep growing: one second after the epoch is
    // 1'799'999'999 / 86400, or 20833 whole days.
    const Case cases[] = {
        {0, ""},
        {-5, ""},
        {now, "just now"},
        {now - 59, "just now"},
        {now - 60, "1m ago"},
        {now - 3599, "59m ago"},
        {now - 3600, "1h ago"},
        {now - 86399, "23h ago"},
        {now - 86400, "1d ago"},
        {now - 86400 * 400, "400d ago"},
        {now + 3600, "just now"},
        {1, "20833d ago"},
        {std::numeric_limits<std::int64_t>::max(), "just now"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relTime(c.unixTime, now), QString::fromUtf8(c.text)) << c.unixTime;
    }
    // Far in the past from the earliest clock the difference does not fit 64 bits.
    EXPECT_EQ(relTime(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()),
              QStringLiteral("just now"));
}

// Matching ignores case and looks for a phrase anywhere in the description.
TEST(VcErrorText, FirstPhraseInAnyCase) {
    struct Case {
        const char* description;
        const char* text;
    };
    // The fourth row contains both phrases. "already exists" wins although "no commits" stands
    // earlier in the text, so the order in which phrases are tried decides, not their position.
    const Case cases[] = {
        {"Io(\"branch 'dev' already exists\")", "that name is taken."},
        {"Io(\"Branch ALREADY EXISTS\")", "that name is taken."},
        {"Io(\"Version control error: No commits on branch 'main'\")", "commit something first."},
        {"Io(\"no commits yet, and 'x' already exists\")", "that name is taken."},
        {"Parse(\"bad name\")", "please try again."},
        {"", "please try again."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vcErrorText(QString::fromUtf8(c.description)), QString::fromUtf8(c.text)) << c.description;
    }
    // The engine's error reaches the same table through its description.
    EXPECT_EQ(vcErrorText(ve_ffi::CallError(ve_ffi::FfiError::Io("Version control error: No commits on branch 'main'"))),
              QStringLiteral("commit something first."));
}

// A character here is what a reader sees as one, which may take several UTF-16 units in a QString.
TEST(AvatarLetter, FirstCharacterUpperCased) {
    struct Case {
        const char* name;
        const char* letter;
    };
    // The emoji needs two units and would be cut in half by taking the first alone. Upper-casing
    // may also lengthen the text: "ß" becomes "SS".
    const Case cases[] = {
        {"bob", "B"},
        {"", "?"},
        {"Ana", "A"},
        {"élodie", "É"},
        {"e\u0301mile", "E\u0301"},  // a letter with a combining accent is one character
        {"\U0001F600 smile", "\U0001F600"},
        {"ßig", "SS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(avatarLetter(QString::fromUtf8(c.name)), QString::fromUtf8(c.letter)) << c.name;
    }
}

// A kind that matches none of the three exactly still counts towards the total. "Added" and
// "renamed" are such kinds here, so 2 + 1 + 1 makes 4 while the total is 6.
TEST(ChangeCounts, KindsMatchExactly) {
    const std::vector<ve_ffi::FfiChange> changes{{"+ a", "added"},    {"+ b", "added"},    {"- c", "removed"},
                                                 {"~ d", "modified"}, {"? e", "Added"},    {"? f", "renamed"}};
    const ChangeCounts counts = changeCounts(changes);
    EXPECT_EQ(counts.added, 2);
    EXPECT_EQ(counts.removed, 1);
    EXPECT_EQ(counts.modified, 1);
    EXPECT_EQ(counts.total, 6);
}

}  // namespace
}  // namespace kestrova::versions
