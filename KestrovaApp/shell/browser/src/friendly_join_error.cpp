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
    if (containsAny(text, {"session full"})) {
        return "That session is full \u2014 ask the host to make room, then try again.";
    }
    // The code was read and the host's address tried: the code is not the problem.
    if (containsAny(text, {"connection failed", "handshake", "refused", "closed by peer"})) {
        return "Couldn't reach the host \u2014 the session may have ended, or the network is blocking it. Try again.";
    }
    return "Couldn't join the session \u2014 check the code and try again.";
}

}  // namespace kestrova::shell::browser
