#pragma once
// One bounded fetch of a picture from the web, off the interface thread.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace kestrova::demos {

struct WebAssetLimits {
    std::chrono::milliseconds timeout{15'000};       // the whole fetch
    std::size_t maxBytes = std::size_t{10} << 20;    // a larger body is refused
    qsizetype maxDataAddressBytes = qsizetype{8} << 20;
    int maxRedirects = 5;
    qint64 maxDecodedBytes = qint64{64} << 20;       // the decoded picture
    int vectorHeight = 192;                          // vector pictures are drawn this high
};

class WebAssetFetcher : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(QImage)>;

    explicit WebAssetFetcher(WebAssetLimits limits = {}, QObject* parent = nullptr);

    // Fetches and decodes the picture at `address` on a worker thread: absolute http
    // or https (redirects only to those), or a data address decoded in place. `done`
    // runs on this object's thread with the picture, or a null image for anything that
    // fails; never after this object is destroyed.
    void fetchImage(const QUrl& address, Done done);

    // The blocking parts, for the worker and for tests.
    static std::optional<QByteArray> fetchBytes(const QUrl& address, const WebAssetLimits& limits);
    static QImage decodeImage(const QByteArray& bytes, const WebAssetLimits& limits);

    const WebAssetLimits& limits() const { return limits_; }

private:
    WebAssetLimits limits_;
};

}  // namespace kestrova::demos
