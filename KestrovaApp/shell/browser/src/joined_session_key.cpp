/*
 * Folds the spellings of a session code into one string and hashes that: "ab-o1 l" becomes "AB011"
 * before the SHA-256.
 */
#include "shell/browser/joined_session_key.hpp"

#include "ve_core/sha256.hpp"

namespace kestrova::shell::browser {

std::string joinedSessionKey(std::string_view code) {
    std::string spelled;
    spelled.reserve(code.size());
    for (char c : code) {
        if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        // Comes before the look-alike tests, so they also catch lower-case o, i and l.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
        spelled.push_back(c);
    }
    return ve_core::sha256_hex(spelled);
}

}  // namespace kestrova::shell::browser
