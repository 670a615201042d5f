#pragma once
// Fetching a release archive into the user's updates folder, checked as it comes.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/update/app_update.hpp"
#include "shell/update/update_error.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/steady_clock.hpp"

namespace kestrova::shell::update {

// `$XDG_CACHE_HOME/kestrova/updates`; none without a home.
std::optional<std::filesystem::path> updatesFolder();

struct DownloadSettings {
    const ve_core::SteadyClock* clock = &ve_core::system_steady_clock();
    // Called with count ÷ Content-Length at most once per 0.15 s, after a piece is
    // written; never without a Content-Length. Runs on the downloading thread.
    std::function<void(double)> progress;
    const std::atomic<bool>* cancel = nullptr;
    ve_core::http::HttpClientOptions client;
};

// Downloads `update.url` into a new file `kestrova-update-<UUID>.tar.zst` in
// `folder` (made with mode 0700). The reply must be 2xx, announce no other length
// than the archive's size, carry exactly that many bytes and hash to its digest.
// On failure nothing is left behind.
ve_core::expected<std::filesystem::path, UpdateError> downloadRelease(const AppUpdate& update,
                                                                      const std::filesystem::path& folder,
                                                                      const DownloadSettings& settings = {});

}  // namespace kestrova::shell::update
