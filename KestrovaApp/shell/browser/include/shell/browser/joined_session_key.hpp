#pragma once
// What a joined session's project is remembered by, so that joining the same
// session again opens that project rather than making another: a digest of the
// code in one spelling (no blanks or hyphens, upper case, O read as 0, I and L as
// 1). A code lets anyone in while its session runs, so only the digest is kept.
#include <string>
#include <string_view>

namespace kestrova::shell::browser {

std::string joinedSessionKey(std::string_view code);

}  // namespace kestrova::shell::browser
