/*
 * Loads a picture from an http, https or data address and decodes it within the given limits.
 * `fetchImage` runs `fetchBytes` and then `decodeImage` on a pool thread and posts the image back
 * to the fetcher's own thread, where `done` runs. Each failure on the way arrives as a null image;
 * for web requests the cause goes to the debug log. If the fetcher is destroyed first, `done` is
 * not called.
 */
#include "demos/web/web_asset_fetcher.hpp"

#include "ve_core/http/client.hpp"
#include "ve_core/log.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace kestrova::demos {

namespace {

spdlog::logger& log() { return ve_core::log::logger("kestrova::demos::web"); }

// "data:[type][;base64],payload" read in place.
std::optional<QByteArray> dataAddressBytes(const QUrl& address, qsizetype limit) {
    const QByteArray text = address.toEncoded();
    // The limit applies to the encoded text. Percent and base64 decoding only shrink it, so the
    // bytes returned stay within the limit too.
    if (text.size() > limit) return std::nullopt;
    const qsizetype comma = text.indexOf(',');
    if (comma < 0) return std::nullopt;
    // Skips the five characters of "data:", the scheme the caller has matched:
    // "data:image/png;base64,AAAA" leaves "image/png;base64".
    const QByteArray head = text.mid(5, comma - 5);
    const QByteArray payload = QByteArray::fromPercentEncoding(text.mid(comma + 1));
    if (head.endsWith(";base64")) {
        auto decoded = QByteArray::fromBase64Encoding(payload);
        if (!decoded) return std::nullopt;
        return *decoded;
    }
    return payload;
}

}  // namespace

WebAssetFetcher::WebAssetFetcher(WebAssetLimits limits, QObject* parent) : QObject(parent), limits_(limits) {}

std::optional<QByteArray> WebAssetFetcher::fetchBytes(const QUrl& address, const WebAssetLimits& limits) {
    const QString scheme = address.scheme();
    if (scheme == QLatin1String("data")) return dataAddressBytes(address, limits.maxDataAddressBytes);
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || address.host().isEmpty()) {
        return std::nullopt;
    }
    // Credentials in an address would be sent along; a picture never needs them.
    if (!address.userInfo().isEmpty()) return std::nullopt;

    ve_core::http::HttpClientOptions options;
    options.max_reply_bytes = limits.maxBytes;
    options.timeout = limits.timeout;
    options.connect_timeout = limits.timeout;
    ve_core::http::HttpClient client(options);
    auto request = ve_core::http::HttpRequest::get(address.toString(QUrl::FullyEncoded).toStdString());
    request.address_policy = ve_core::http::AddressPolicy::public_web;
    request.max_redirects = limits.maxRedirects;
    // Blocks the calling thread until the reply or a failure, which is why `fetchImage` calls this
    // from the pool.
    auto reply = client.send_blocking(std::move(request));
    if (!reply.has_value()) {
        log().debug("no picture from {}: {}", address.host().toStdString(), reply.error().text());
        return std::nullopt;
    }
    if (!reply->is_success()) {
        log().debug("no picture from {}: status {}", address.host().toStdString(), reply->status);
        return std::nullopt;
    }
    // Copies the body, since the reply is a local that ends with this call.
    return QByteArray(reply->body.data(), static_cast<qsizetype>(reply->body.size()));
}

QImage WebAssetFetcher::decodeImage(const QByteArray& bytes, const WebAssetLimits& limits) {
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // There is no file name to go by, so the format is taken from the bytes.
    reader.setDecideFormatFromContent(true);
    // Asks for the size without decoding the pixels. A format that cannot tell it gives an invalid
    // size, which is refused below.
    const QSize natural = reader.size();
    const bool vector = reader.format() == "svg" || reader.format() == "svgz";
    QSize target = natural;
    if (vector && natural.isValid() && natural.height() > 0) {
        // Vector pictures are drawn at a fixed height with their proportions kept: 200 × 50 at a
        // vectorHeight of 400 becomes 1600 × 400. Multiplying in 64 bits before dividing keeps
        // precision and avoids overflow, and the width stays between 1 and 32768.
        const qint64 width = std::max<qint64>(1, qint64{natural.width()} * limits.vectorHeight / natural.height());
        target = QSize(static_cast<int>(std::min<qint64>(width, 1 << 15)), limits.vectorHeight);
        reader.setScaledSize(target);
    }
    // Checked before decoding, so a small file cannot ask for a huge picture.
    if (!target.isValid() || qint64{target.width()} * target.height() * 4 > limits.maxDecodedBytes) return {};
    QImage image = reader.read();
    if (image.isNull()) return {};
    return image;
}

void WebAssetFetcher::fetchImage(const QUrl& address, Done done) {
    QPointer<WebAssetFetcher> self(this);
    // Copied here so that the pool thread does not read the member.
    const WebAssetLimits limits = limits_;
    QThreadPool::globalInstance()->start([self, address, limits, done = std::move(done)]() mutable {
        QImage image;
        // When no bytes come back, the image stays null and is still delivered.
        if (auto bytes = fetchBytes(address, limits)) image = decodeImage(*bytes, limits);
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, image = std::move(image), done = std::move(done)]() {
                if (self && done) done(image);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kestrova::demos
