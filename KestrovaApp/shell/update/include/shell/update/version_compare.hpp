#pragma once
// Release version texts: the running version and the newer-than rule.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell::update {

// The numbers a version text stands for: spaces and tabs trimmed (line breaks kept),
// every lower-case "v" dropped, anything from the first "-" on dropped, then the
// "."-separated pieces read as signed 64-bit numbers, a piece that does not read
// (letters, overflow) counting as 0.
std::vector<std::int64_t> versionParts(std::string_view version);

// Whether `a` is newer than `b`, comparing position by position with missing
// positions as 0.
bool isNewer(std::string_view a, std::string_view b);

// The application's version, from the top-level project version; "0.0.0" when empty.
std::string localVersion();

}  // namespace kestrova::shell::update
