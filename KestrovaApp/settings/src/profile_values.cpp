/*
 * Derives the profile tab's texts from plain values, keeping no state between calls. Name and plan
 * texts go through Unicode-aware helpers, because cutting or changing case byte by byte would
 * break characters outside ASCII. Optional credits that are absent mean "not known yet", which is
 * different from a balance of zero.
 */
#include "settings/profile_values.hpp"

#include <ve_core/unicode.hpp>

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace kestrova::settings {
namespace {

// The first user-perceived character of `text`, or "" for empty text.
std::string firstGrapheme(std::string_view text) {
    if (text.empty()) return {};
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Fallback when no break iterator can be made: the end of the first code point, counted in
    // UTF-16 units, so 2 for a surrogate pair.
    int32_t end = u.moveIndex32(0, 1);
    if (U_SUCCESS(status) && it) {
        it->setText(u);
        // The first boundary after offset 0 ends the first cluster; an "e" followed by a combining
        // accent gives 2, keeping the accent.
        const int32_t next = it->following(0);
        if (next != icu::BreakIterator::DONE) end = next;
    }
    std::string out;
    // The temporary substring only aliases the buffer of u, so it is converted while u is alive.
    u.tempSubString(0, end).toUTF8String(out);
    return out;
}

// Runs of spaces yield no empty pieces: "Ada  B" gives "Ada" and "B". The pieces are views into
// the argument, which must outlive them.
std::vector<std::string_view> spaceSeparated(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find(' ', start);
        if (stop == std::string_view::npos) stop = text.size();
        if (stop > start) pieces.push_back(text.substr(start, stop - start));
        // Once the last piece is taken this steps past the size and ends the loop: for "ab", stop
        // is 2 and start becomes 3.
        start = stop + 1;
    }
    return pieces;
}

}  // namespace

std::string initials(std::string_view name, std::string_view email) {
    const std::string_view source = name.empty() ? email : name;
    const auto pieces = spaceSeparated(source);
    if (pieces.size() < 2) return ve_core::unicode::to_upper(firstGrapheme(source));
    return ve_core::unicode::to_upper(firstGrapheme(pieces[0]) + firstGrapheme(pieces[1]));
}

std::string profileDisplayName(std::string_view name, std::string_view email) {
    return std::string(ve_core::unicode::is_blank(name) ? email : name);
}

std::string displayPlan(const std::optional<ve_ffi::FfiCredits>& credits, std::string_view statusPlan) {
    // Both sources outlive this call, so a view is enough and nothing is copied before trimming.
    const std::string_view raw = credits && !credits->plan.empty() ? std::string_view(credits->plan) : statusPlan;
    const std::string_view trimmed = ve_core::unicode::trim(raw);
    if (trimmed.empty()) return "Free";
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    // Word breaks of the root locale; the rest of each word is lower-cased.
    u.toTitle(nullptr, icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string creditsSummary(const std::optional<ve_ffi::FfiCredits>& credits) {
    if (!credits) return "Checking\u2026";
    return fmt::format("{} credits", credits->balance);
}

// The order of the tests matters, since 0 is also below 50: 0 gives out, 49 gives low and 50 gives
// fine with an empty text.
CreditNotice creditNotice(std::int64_t balance) {
    if (balance <= 0) return {CreditLevel::out, "You\u2019re out of credits for metered AI tasks."};
    if (balance < 50) return {CreditLevel::low, "Credits are getting low for metered AI tasks."};
    return {};
}

}  // namespace kestrova::settings
