#pragma once
// Unpacking a downloaded release archive (tar compressed with zstd) into a staged
// folder beside the installed one, refusing anything that could reach outside it.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "shell/update/update_error.hpp"
#include "ve_core/expected.hpp"

namespace kestrova::shell::update {

struct UnpackLimits {
    std::uint64_t maxEntries = 50'000;
    std::uint64_t maxBytes = std::uint64_t{8} << 30;
};

// Unpacks `archive` into a new `<parent>/.kestrova-staged-<UUID>/`, which receives
// the contents of the archive's one top folder `kestrova/`. The result must hold an
// executable bin/kestrova and a marker of `version` and `platform`. Returns the
// staged folder (mode 0755, everything synced); on failure it is removed again.
ve_core::expected<std::filesystem::path, UpdateError> unpackRelease(const std::filesystem::path& archive,
                                                                    const std::filesystem::path& parent,
                                                                    std::string_view version,
                                                                    std::string_view platform,
                                                                    const UnpackLimits& limits = {});

}  // namespace kestrova::shell::update
