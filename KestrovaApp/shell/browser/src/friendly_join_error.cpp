#include "shell/browser/friendly_join_error.hpp"

#include "ve_core/unicode.hpp"

#include <initializer_list>
#include <string_view>

namespace kestrova::shell::browser {
namespace {

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (text.find(w) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::string friendlyJoinError(const ve_ffi::CallError& error) {
    const std::string text = ve_core::unicode::search_key(error.description());
    // Tried in this order: an engine text can hold words of more than one row.
    if (containsAny(text, {"not found", "invalid", "no such", "decode"})) {
        return "Couldn't find that session \u2014 double-check the code and that the host is online.";
    }
    if (containsAny(text, {"timed out", "timeout"})) {
        return "Joining timed out \u2014 the host may be offline. Try again.";
    }
    if (containsAny(text, {"sign in", "session expired"})) return "Please sign in first, then join the session.";
    return "Couldn't join the session \u2014 check the code and try again.";
}

}  // namespace kestrova::shell::browser
