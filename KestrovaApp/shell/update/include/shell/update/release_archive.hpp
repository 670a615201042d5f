#pragma once
// Making a release archive from an installed program folder: the folder's tree
// under "kestrova/" with the release marker added, as a tar stream compressed with
// zstd. The release tool and the tests use it.
#include <filesystem>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace kestrova::shell::update {

ve_core::expected<void, std::string> writeReleaseArchive(const std::filesystem::path& installDir,
                                                         const std::filesystem::path& out, std::string_view version,
                                                         std::string_view platform);

// The manifest entry for a signed archive at `url`, as JSON text.
ve_core::expected<std::string, std::string> signedManifestEntry(const std::filesystem::path& archive,
                                                                std::string_view privateKeyPem,
                                                                std::string_view version, std::string_view platform,
                                                                std::string_view url);

}  // namespace kestrova::shell::update
