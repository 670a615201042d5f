#pragma once
// One picture of a page saved to a file: fetched over http or https (or decoded from
// a data address), bounded, checked to be a picture, written under a temporary name
// and renamed into place.
#include "demos/scraper/asset_type.hpp"
#include "ve_core/expected.hpp"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace kestrova::demos {

struct DownloadLimits {
    std::chrono::milliseconds timeout{30'000};   // the whole download
    std::size_t maxBytes = std::size_t{20} << 20;  // a longer (or declared longer) body is refused
    std::size_t minBytes = 801;                    // a shorter body is refused
    int maxRedirects = 5;
    qsizetype maxDataAddressBytes = qsizetype{8} << 20;
};

// Fetches `address` and writes it to `folder`/`baseName`.<extension>. Blocking: run
// it off the interface thread. The error text says why nothing was written.
ve_core::expected<std::filesystem::path, QString> downloadAsset(const QUrl& address,
                                                                const std::filesystem::path& folder,
                                                                const QString& baseName,
                                                                const DownloadLimits& limits = {});

}  // namespace kestrova::demos
