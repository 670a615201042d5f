#pragma once
// One update check without the window: fetch the manifest, read it, verify its
// entry and compare versions.
#include <optional>
#include <string>

#include "shell/update/app_update.hpp"
#include "shell/update/release_signature.hpp"
#include "ve_core/http/client.hpp"

namespace kestrova::shell::update {

struct CheckSettings {
    std::string base;  // the update server, as resolved from the environment
    std::string platform;
    std::string localVersion;
    std::optional<PublicKey> key;
    ve_core::http::HttpClientOptions client;
};

inline constexpr std::size_t manifestCap = 64 * 1024;

// "<base>/download/latest.json" and "<base>/download".
std::string manifestUrl(std::string_view base);
std::string downloadPageUrl(std::string_view base);

// The newer release the server offers, or none. Every failure ends silently, but
// an entry that could never be installed is warned about on "kestrova::update".
std::optional<AppUpdate> checkForUpdate(const CheckSettings& settings);

// The check's reading and verifying of a manifest body already fetched.
std::optional<AppUpdate> offerFromManifest(std::string_view body, const CheckSettings& settings);

}  // namespace kestrova::shell::update
