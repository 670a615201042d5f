#pragma once
// The update server's manifest, "/download/latest.json": the latest release, with
// one entry per platform key ("linux-x86_64", "linux-aarch64").
#include <optional>
#include <string>
#include <string_view>

#include "shell/update/app_update.hpp"
#include "ve_core/expected.hpp"

namespace kestrova::shell::update {

// This build's platform key, fixed at build time.
std::string_view platformKey();

// The platform entry as the manifest gives it, before its values are checked.
struct ReleaseEntry {
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
    std::string signature;
};

struct ReleaseManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<bool> mandatory;
    std::optional<std::string> mac;  // another platform's; type-checked only
    std::optional<ReleaseEntry> entry;
};

// Why a manifest offers nothing. `warn` marks the cases worth one warning: a
// published entry that could never be installed.
struct ManifestProblem {
    std::string text;
    bool warn = false;
};

// Reads the manifest body (JSON, an object) with the entry under `platform`.
// Invalid JSON, a known key of the wrong type or given twice, or a missing
// `version` is a problem.
ve_core::expected<ReleaseManifest, ManifestProblem> readManifest(std::string_view body, std::string_view platform);

// The offer a read manifest makes for `platform`: the entry's values checked
// (address rule, size 1 B to 4 GiB, hexadecimal digest and signature, a version
// without control characters). Signatures are checked by the caller.
ve_core::expected<AppUpdate, ManifestProblem> offeredUpdate(const ReleaseManifest& manifest);

inline constexpr std::uint64_t maxArchiveSize = std::uint64_t{4} << 30;

}  // namespace kestrova::shell::update
