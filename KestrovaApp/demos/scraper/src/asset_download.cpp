/*
 * Turns one address into a picture file, or into a text saying why there is none. The address is
 * first fetched into memory, by decoding a data address or by a blocking http request, then the
 * bytes pass size and signature checks, and only then is a name built and the file written. A
 * refusal at any check therefore leaves the folder untouched. No state is kept between calls.
 */
#include "demos/scraper/asset_download.hpp"

#include "demos/web/web_asset_fetcher.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/log.hpp"

#include <algorithm>
#include <string_view>

namespace kestrova::demos {

namespace {

spdlog::logger& log() { return ve_core::log::logger("kestrova::demos::scraper"); }

// The media type of a data address ("data:image/png;base64,..." gives "image/png").
QString dataAddressType(const QUrl& address) {
    // For "image/png;base64,AA" the semicolon is at 9 and the comma at 16, so the smaller index
    // wins and "image/png" is left. The encoded form keeps an escaped %2C from being taken for the
    // separator.
    const QString path = address.path(QUrl::FullyEncoded);
    qsizetype end = path.size();
    for (QChar stop : {QLatin1Char(';'), QLatin1Char(',')}) {
        const qsizetype at = path.indexOf(stop);
        if (at >= 0) end = std::min(end, at);
    }
    return path.left(end);
}

// A body with its declared type; contentType is empty when the reply has no such header.
struct Fetched {
    std::string body;
    QString contentType;
};

ve_core::expected<Fetched, QString> fetch(const QUrl& address, const DownloadLimits& limits) {
    const QString scheme = address.scheme();
    if (scheme == QLatin1String("data")) {
        // Only the data address limit applies here, since nothing is sent: timeout and redirects
        // play no part.
        WebAssetLimits assetLimits;
        assetLimits.maxDataAddressBytes = limits.maxDataAddressBytes;
        auto bytes = WebAssetFetcher::fetchBytes(address, assetLimits);
        if (!bytes) return ve_core::unexpected(QStringLiteral("an unreadable or oversized data address"));
        return Fetched{bytes->toStdString(), dataAddressType(address)};
    }
    // Has to come after the data branch, because a data address has no host. QUrl stores schemes
    // in lower case, so exact comparison is enough.
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || address.host().isEmpty()) {
        return ve_core::unexpected(QStringLiteral("not an http or https address"));
    }
    ve_core::http::HttpClientOptions options;
    options.max_reply_bytes = limits.maxBytes;
    options.timeout = limits.timeout;
    // Connecting may take at most 30 s and never longer than the whole download: a 10 s timeout
    // also gives 10 s here.
    options.connect_timeout = std::min(limits.timeout, std::chrono::milliseconds{30'000});
    const ve_core::http::HttpClient client(options);
    auto request = ve_core::http::HttpRequest::get(address.toString(QUrl::FullyEncoded).toStdString());
    request.address_policy = ve_core::http::AddressPolicy::public_web;
    request.max_redirects = limits.maxRedirects;
    auto reply = client.send_blocking(std::move(request));
    if (!reply.has_value()) return ve_core::unexpected(QString::fromStdString(reply.error().text()));
    // A reply such as 404 did arrive, so it is no transport error and needs its own refusal;
    // otherwise its error page would go on as the body.
    if (!reply->is_success()) return ve_core::unexpected(QStringLiteral("status %1").arg(reply->status));
    QString type;
    if (auto header = reply->header("Content-Type")) {
        type = QString::fromUtf8(header->data(), static_cast<qsizetype>(header->size()));
    }
    return Fetched{std::move(reply->body), std::move(type)};
}

}  // namespace

ve_core::expected<std::filesystem::path, QString> downloadAsset(const QUrl& address,
                                                                const std::filesystem::path& folder,
                                                                const QString& baseName,
                                                                const DownloadLimits& limits) {
    auto fetched = fetch(address, limits);
    if (!fetched) {
        log().debug("no file for {}: {}", baseName.toStdString(), fetched.error().toStdString());
        return ve_core::unexpected(std::move(fetched.error()));
    }
    const std::string& body = fetched->body;
    // The bounds are inclusive: with the default minimum, 800 bytes are refused and 801 pass.
    if (body.size() < limits.minBytes) return ve_core::unexpected(QStringLiteral("the body is too small"));
    // Also covers decoded data addresses, which the http client's reply limit does not touch.
    if (body.size() > limits.maxBytes) return ve_core::unexpected(QStringLiteral("the body is too large"));
    if (!looksLikeImage(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())))) {
        return ve_core::unexpected(QStringLiteral("the body is not a picture"));
    }
    const QString ext = extensionFor(fetched->contentType, address);
    // baseName is used as given, so the caller must pass a plain name without separators.
    const std::filesystem::path target = folder / (baseName + QLatin1Char('.') + ext).toStdString();
    auto written = ve_core::write_file_durably(target, body, 0600);
    if (!written) {
        // Both values go into one arg call, so a percent sign in the system's message is not taken
        // for a placeholder.
        return ve_core::unexpected(QStringLiteral("could not %1 the file: %2")
                                       .arg(QString::fromStdString(std::string(ve_core::durable_step_name(written.error().step))),
                                            QString::fromStdString(written.error().code.message())));
    }
    return target;
}

}  // namespace kestrova::demos
