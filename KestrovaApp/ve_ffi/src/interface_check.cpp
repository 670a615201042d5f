/*
 * Checks, once per process, that the loaded engine matches the interface this application was
 * compiled against. The expected checksums are worked out and sorted at compile time; run_check
 * asks the engine for its contract version and then for each operation's checksum. The outcome is
 * stored and shared by all callers. Code about to use engine memory calls ensure_interface, which
 * stops the process on a mismatch.
 */
#include "kestrova/ve_ffi/interface_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "kestrova/ve_ffi/call_frame.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "ve_ffi/checksum.hpp"

namespace kestrova::ve_ffi {
namespace {

struct ChecksumEntry {
    std::string_view operation;
    std::uint16_t (*engine)() = nullptr;
    std::uint16_t expected = 0;
};

// Counted at compile time because the array below needs its size as a constant.
constexpr std::size_t operation_count = [] {
    std::size_t n = 0;
    for_each_operation([&](auto) { ++n; });
    return n;
}();

// The expected checksums, computed from the interface table by the engine's own
// function, in the order they are asked for: ascending operation name, byte by
// byte.
constexpr auto checksum_entries = [] {
    std::array<ChecksumEntry, operation_count> out{};
    std::size_t i = 0;
    for_each_operation([&](auto id) {
        using Op = typename decltype(id)::type;
        out[i++] = ChecksumEntry{Op::name, Op::checksum_function, ::ve_ffi::checksum<Op>()};
    });
    std::sort(out.begin(), out.end(), [](const ChecksumEntry& a, const ChecksumEntry& b) {
        return a.operation < b.operation;
    });
    return out;
}();

// Runs inside call_once, so it must not use buffer_from_bytes or release: they call
// ensure_interface, which would wait for this same check to finish.
InitializationResult run_check() {
    InitializationResult result;
    std::uint32_t version = ve_ffi_contract_version();
    // The version comes first, and when it differs no checksum is requested.
    if (version != expected_contract_version) {
        result.outcome = InitializationResult::Outcome::contractVersionDiffers;
        result.expected = expected_contract_version;
        result.found = version;
        return result;
    }
    for (const auto& entry : checksum_entries) {
        std::uint16_t found = entry.engine();
        // The first difference ends the check, so with several mismatches the report names the
        // operation that sorts lowest.
        if (found != entry.expected) {
            result.outcome = InitializationResult::Outcome::checksumDiffers;
            result.operation = entry.operation;
            result.expected = entry.expected;
            result.found = found;
            return result;
        }
    }
    // Nothing sets the outcome on this path, so a default-constructed result has to mean passed.
    return result;
}

}  // namespace

std::string InitializationResult::message() const {
    switch (outcome) {
        case Outcome::passed:
            return "The engine library implements the interface this application was built against.";
        case Outcome::contractVersionDiffers:
            return fmt::format(
                "The engine library's interface contract version is {}, but this application was built for "
                "contract version {}. Clean the build folder and rebuild the project.",
                found, expected);
        case Outcome::checksumDiffers:
            return fmt::format(
                "The engine library's interface checksum of operation '{}' is {}, but this application was built "
                "with checksum {}. Clean the build folder and rebuild the project.",
                operation, found, expected);
    }
    return "Unknown interface check outcome.";
}

const InitializationResult& initialization_result() {
    // Threads arriving together wait until one of them has stored the result. It is not written
    // again, so the returned reference can be read without a lock.
    static std::once_flag once;
    static InitializationResult result;
    std::call_once(once, [] { result = run_check(); });
    return result;
}

void ensure_interface() {
    const auto& result = initialization_result();
    if (!result.passed()) fatal_stop(result.message());
}

}  // namespace kestrova::ve_ffi
