/*
 * Asks the update server for the latest manifest and decides whether to offer the release it
 * describes. checkForUpdate fetches the text, and offerFromManifest reads it, checks it, verifies
 * the signature and compares versions, with no network access of its own. Callers see only an
 * offer or nullopt; the reasons for having none go to the log, if anywhere.
 */
#include "shell/update/update_check.hpp"

#include "shell/update/release_manifest.hpp"
#include "shell/update/version_compare.hpp"
#include "ve_core/log.hpp"

namespace kestrova::shell::update {

// Trailing slashes are dropped first, so \"base\" and \"base//\" both give
// \"base/download/latest.json\".
std::string manifestUrl(std::string_view base) {
    std::string b(base);
    while (b.ends_with('/')) b.pop_back();
    return b + "/download/latest.json";
}

std::string downloadPageUrl(std::string_view base) {
    std::string b(base);
    while (b.ends_with('/')) b.pop_back();
    return b + "/download";
}

std::optional<AppUpdate> offerFromManifest(std::string_view body, const CheckSettings& settings) {
    auto& log = ve_core::log::logger("kestrova::update");
    auto manifest = readManifest(body, settings.platform);
    if (!manifest) {
        log.debug("update check: {}", manifest.error().text);
        return std::nullopt;
    }
    auto offer = offeredUpdate(*manifest);
    if (!offer) {
        if (offer.error().warn) {
            log.warn("{}", offer.error().text);
        } else {
            log.debug("update check: {}", offer.error().text);
        }
        return std::nullopt;
    }
    // A release that could never be installed is never offered.
    if (settings.key && !verifyRelease(*settings.key, offer->version, settings.platform, offer->archive)) {
        log.warn("update manifest for {}: signature does not verify", offer->version);
        return std::nullopt;
    }
    if (!isNewer(offer->version, settings.localVersion)) return std::nullopt;
    return std::move(*offer);
}

std::optional<AppUpdate> checkForUpdate(const CheckSettings& settings) {
    // Works on a copy, so the reply limit for manifests does not reach the caller's own client
    // settings.
    ve_core::http::HttpClientOptions options = settings.client;
    options.max_reply_bytes = manifestCap;
    auto request = ve_core::http::HttpRequest::get(manifestUrl(settings.base));
    request.timeout = std::chrono::seconds(30);
    auto reply = ve_core::http::HttpClient(options).send_blocking(std::move(request));
    if (!reply) {
        ve_core::log::logger("kestrova::update").debug("update check: {}", reply.error().text());
        return std::nullopt;
    }
    if (!reply->is_success()) return std::nullopt;
    return offerFromManifest(reply->body, settings);
}

}  // namespace kestrova::shell::update
