/*
 * Checks the profile texts made from account data: initials, display name, plan, credit summary
 * and low-credit notice. The tables list an input beside its exact expected text, with creditsWith
 * building the credit records. An empty optional means that no credits are known, which is
 * different from a balance of zero.
 */
#include "settings/profile_values.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrova::settings {
namespace {

// Sets only the fields these tests look at; without a plan argument the plan is empty, which lets
// the status plan take over.
ve_ffi::FfiCredits creditsWith(std::int64_t balance, std::string plan = {}) {
    ve_ffi::FfiCredits c;
    c.balance = balance;
    c.plan = std::move(plan);
    return c;
}

TEST(ProfileValues, InitialsTakeGraphemesOfTheFirstTwoSpaceSeparatedWords) {
    struct Case {
        const char* name;
        const char* email;
        const char* initials;
    };
    // Only the space separates words, so a tab or newline leaves "ada" and "lovelace" as one word
    // with one initial. Runs of spaces are skipped. Upper-casing may lengthen a letter, as ß
    // becomes SS. The email is used for an empty name, but a name of one space gives a space.
    const Case cases[] = {
        {"mary ann smith", "m@x.io", "MA"},
        {"ada", "a@x.io", "A"},
        {"ada\tlovelace", "a@x.io", "A"},
        {"ada\nlovelace", "a@x.io", "A"},
        {"\xC3\xA9lan vital", "e@x.io", "\xC3\x89V"},   // élan vital → ÉV
        {"\xC3\x9F" "en", "s@x.io", "SS"},               // ßen → SS
        {"e\xCC\x81mile zola", "", "E\xCC\x81Z"},         // a combining accent stays with its letter
        {"  ada   lovelace ", "", "AL"},
        {"", "zoe@x.io", "Z"},
        {"", "", ""},
        {" ", "x@y.z", " "},
    };
    for (const auto& c : cases) EXPECT_EQ(initials(c.name, c.email), c.initials) << c.name;
}

TEST(ProfileValues, DisplayNameFallsBackToTheEmailOnlyForBlankNames) {
    EXPECT_EQ(profileDisplayName("   ", "ada@x.io"), "ada@x.io");
    EXPECT_EQ(profileDisplayName("\t\n\xE2\x80\x83", "ada@x.io"), "ada@x.io");  // U+2003 is White_Space
    // The blank test does not trim what is shown: a name with any visible letter comes back with
    // its spaces.
    EXPECT_EQ(profileDisplayName(" Ada ", "ada@x.io"), " Ada ");
    EXPECT_EQ(profileDisplayName("", ""), "");
}

TEST(ProfileValues, PlanComesFromTheCreditsFirstAndIsTitleCased) {
    struct Case {
        std::optional<ve_ffi::FfiCredits> credits;
        const char* statusPlan;
        const char* shown;
    };
    // The credits' plan wins unless it is empty, then the status plan, then "Free". A plan of two
    // spaces is not empty, so it still hides "pro" and, trimmed to nothing, shows "Free".
    const Case cases[] = {
        {creditsWith(1, ""), "pro", "Pro"},
        {creditsWith(1, "team"), "pro", "Team"},
        {creditsWith(1, ""), "", "Free"},
        {std::nullopt, "", "Free"},
        {std::nullopt, "pro", "Pro"},
        {creditsWith(1, "  "), "pro", "Free"},
        {std::nullopt, "PRO", "Pro"},
        {std::nullopt, "team plus", "Team Plus"},
        {std::nullopt, " \n team plus\t", "Team Plus"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayPlan(c.credits, c.statusPlan), c.shown) << c.statusPlan;
}

TEST(ProfileValues, CreditsSummaryAndNotices) {
    EXPECT_EQ(creditsSummary(std::nullopt), "Checking\u2026");
    // The wording is the same for one credit as for many, and large numbers get no separators.
    EXPECT_EQ(creditsSummary(creditsWith(1)), "1 credits");
    EXPECT_EQ(creditsSummary(creditsWith(-3)), "-3 credits");
    EXPECT_EQ(creditsSummary(creditsWith(1234567)), "1234567 credits");

    const std::string low = "Credits are getting low for metered AI tasks.";
    const std::string out = "You\u2019re out of credits for metered AI tasks.";
    struct Case {
        std::int64_t balance;
        CreditLevel level;
        std::string text;
    };
    // The limits lie between 50 and 49 and between 1 and 0; a negative balance counts as out.
    const Case cases[] = {
        {50, CreditLevel::fine, ""}, {1000, CreditLevel::fine, ""}, {49, CreditLevel::low, low},
        {1, CreditLevel::low, low},  {0, CreditLevel::out, out},    {-3, CreditLevel::out, out},
    };
    for (const auto& c : cases) {
        const CreditNotice notice = creditNotice(c.balance);
        EXPECT_EQ(notice.level, c.level) << c.balance;
        EXPECT_EQ(notice.text, c.text) << c.balance;
    }
}

}  // namespace
}  // namespace kestrova::settings
