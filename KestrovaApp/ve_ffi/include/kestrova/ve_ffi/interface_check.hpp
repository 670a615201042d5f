#pragma once
// The once-only check that the linked engine implements the interface this
// application was built against: its contract version, then one checksum per
// operation in ascending order of the operation's name.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::ve_ffi {

inline constexpr std::uint32_t expected_contract_version = 26;

struct InitializationResult {
    enum class Outcome { passed, contractVersionDiffers, checksumDiffers };

    Outcome outcome = Outcome::passed;
    std::string_view operation;  // checksumDiffers: the first operation that differs
    std::uint32_t expected = 0;
    std::uint32_t found = 0;

    bool passed() const { return outcome == Outcome::passed; }
    // Which mismatch, with the expected and found values, and what to do.
    std::string message() const;
};

// Runs the check the first time it is asked for in the process (threads that
// arrive meanwhile wait) and gives the same answer ever after. It never stops
// the application; the engine entries do that on a mismatch.
const InitializationResult& initialization_result();

// The check, then a fatal stop unless it passed. Every engine entry starts here.
void ensure_interface();

}  // namespace kestrova::ve_ffi
