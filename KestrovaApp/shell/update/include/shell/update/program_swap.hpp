#pragma once
// Putting a staged program folder in place of the installed one.
#include <filesystem>
#include <functional>
#include <string_view>

#include "shell/update/update_error.hpp"
#include "ve_core/expected.hpp"

namespace kestrova::shell::update {

// The two renames the swap uses; tests replace them to force the fallbacks. Each
// returns 0 or an errno value.
struct SwapOperations {
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
    static SwapOperations system();
};

// Checks the marker at `root` again, then exchanges `staged` and `root` and renames
// the old version `.kestrova-old-<UUID>`. Where the filesystem refuses the exchange:
// `root` becomes `.kestrova-old-<UUID>` and `staged` becomes `root`, the first
// rename undone if the second fails. Returns the old version's folder.
ve_core::expected<std::filesystem::path, UpdateError> swapProgramFolder(
    const std::filesystem::path& root, const std::filesystem::path& staged, std::string_view platform,
    const SwapOperations& ops = SwapOperations::system());

}  // namespace kestrova::shell::update
