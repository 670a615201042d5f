#pragma once
// What the profile tab shows, derived from the sign-in state and the credits.
#include "kestrova/ve_ffi/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::settings {

// The avatar's letters: from the name, or the e-mail when the name is empty. With
// two or more space-separated words, the first character of each of the first
// two; otherwise the source's own first character. Characters are grapheme
// clusters, upper-cased in full ("ß" gives "SS").
std::string initials(std::string_view name, std::string_view email);

// The name when it holds more than white space (shown untrimmed), else the e-mail.
std::string profileDisplayName(std::string_view name, std::string_view email);

// The plan chip: the credits' plan when known and non-empty, else the status's;
// trimmed; "Free" when empty, else every word title-cased.
std::string displayPlan(const std::optional<ve_ffi::FfiCredits>& credits, std::string_view statusPlan);

// "Checking…" until the credits are known, then "<balance> credits".
std::string creditsSummary(const std::optional<ve_ffi::FfiCredits>& credits);

enum class CreditLevel { fine, low, out };

struct CreditNotice {
    CreditLevel level = CreditLevel::fine;
    std::string text;  // empty when fine
};

// Below 50 is low, 0 and below is out.
CreditNotice creditNotice(std::int64_t balance);

}  // namespace kestrova::settings
