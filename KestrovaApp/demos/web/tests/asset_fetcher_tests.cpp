/*
 * Runs the web asset fetcher against a scripted local HTTP server and checks which addresses and
 * replies end in a picture and which end in a null image. The server tests go through one helper
 * that builds a fetcher, waits for its callback and hands back a plain image, so a refusal shows
 * up as a null image. The last test skips the network and gives the decoder bytes made in memory.
 */
#include "demos/web/web_asset_fetcher.hpp"
#include "support/event_wait.hpp"
#include "support/test_site.hpp"

#include <QBuffer>

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

ScriptedReply pngReply(QSize size) {
    auto r = ScriptedReply::text(200, testing::png(size, Qt::red));
    r.content_type = "image/png";
    return r;
}

// The callback writes to a local by reference, so the wait has to end before this returns. A null
// result alone can mean a refusal or a callback that never came; the expectation on the wait tells
// the two apart.
QImage fetch(const QUrl& address, WebAssetLimits limits = {}) {
    WebAssetFetcher fetcher(limits);
    std::optional<QImage> image;
    fetcher.fetchImage(address, [&](QImage i) { image = std::move(i); });
    EXPECT_TRUE(testing::waitUntil([&] { return image.has_value(); }, 60s));
    return image.value_or(QImage());
}

TEST(AssetFetcher, PicturesAndRefusals) {
    FakeServer site;
    site.always("GET", "/logo.png", pngReply(QSize(64, 32)));
    site.always("GET", "/hop", ScriptedReply::text(302, "").with_header("Location", "/logo.png"));
    site.always("GET", "/to-file", ScriptedReply::text(302, "").with_header("Location", "file:///etc/hostname"));
    // The body is a real PNG, so undecodable bytes cannot explain the missing picture.
    site.always("GET", "/gone", ScriptedReply::text(404, testing::png(QSize(8, 8), Qt::red)));
    // 12 << 20 is 12,582,912 bytes, above the default limit of 10 << 20, or 10,485,760.
    site.always("GET", "/huge", ScriptedReply::text(200, std::string(12u << 20, 'x')));
    site.always("GET", "/text", ScriptedReply::text(200, "not a picture"));
    site.always("GET", "/svg", [] {
        auto r = ScriptedReply::text(200, R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
                                          R"(<rect width="20" height="10" fill="#00f"/></svg>)");
        r.content_type = "image/svg+xml";
        return r;
    }());
    const QString base = QString::fromStdString(site.base_url());
    // Only the size is compared later, so the pixels of this 5 by 7 picture are left unfilled.
    QBuffer inPlace;
    inPlace.open(QIODevice::WriteOnly);
    QImage(5, 7, QImage::Format_RGB32).save(&inPlace, "PNG");
    const QString dataAddress = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(inPlace.data().toBase64());

    struct Case {
        QString address;
        QSize size;  // invalid: no picture
    };
    // The SVG declares 20 by 10 and is expected at 384 by 192: both sides grow 19.2 times, so the
    // 2:1 shape is kept. The bare "/logo.png" has no scheme or host and must be refused, although
    // the server knows that path.
    const Case cases[] = {
        {base + "/logo.png", QSize(64, 32)},
        {base + "/hop", QSize(64, 32)},
        {base + "/svg", QSize(384, 192)},
        {dataAddress, QSize(5, 7)},
        {base + "/to-file", QSize()},
        {base + "/gone", QSize()},
        {base + "/huge", QSize()},
        {base + "/text", QSize()},
        {QStringLiteral("file:///etc/hostname"), QSize()},
        {QStringLiteral("ftp://127.0.0.1/logo.png"), QSize()},
        {QStringLiteral("/logo.png"), QSize()},
        {QStringLiteral("http://127.0.0.1:%1/x").arg(ve_test_http::closed_port()), QSize()},
    };
    for (const Case& c : cases) {
        const QImage image = fetch(QUrl(c.address));
        EXPECT_EQ(image.isNull(), !c.size.isValid()) << c.address.left(60).toStdString();
        if (c.size.isValid()) {
            EXPECT_EQ(image.size(), c.size) << c.address.left(60).toStdString();
        }
    }
}

TEST(AssetFetcher, AStalledFetchEndsAtItsLimit) {
    FakeServer site;
    site.always("GET", "/stall", ScriptedReply::stalled());
    WebAssetLimits limits;
    limits.timeout = 1s;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(fetch(QUrl(QString::fromStdString(site.base_url() + "/stall")), limits).isNull());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // These two lines pin the defaults, so changing either limit has to be done here as well.
    EXPECT_EQ(WebAssetLimits{}.timeout, 15s);
    EXPECT_EQ(WebAssetLimits{}.maxBytes, std::size_t{10} << 20);
}

// A bitmap header that declares `width` × `height` pixels of 24 bits, and no pixels.
QByteArray bitmapHeader(qint32 width, qint32 height) {
    // 54 bytes are the 14-byte file header plus the 40-byte info header of the bitmap format.
    QByteArray b(54, '\0');
    // Bitmap fields are little-endian: 20000 is 0x4E20 and is stored as 20 4E 00 00.
    const auto put32 = [&](int at, qint32 v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;
    b[28] = 24;
    return b;
}

TEST(AssetFetcher, HugePicturesAreRefusedBeforeDecoding) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
    EXPECT_EQ(WebAssetFetcher::decodeImage(bytes, {}).size(), QSize(8, 8));
    // 20000 × 20000 pixels of 3 bytes would need 1.2 billion bytes, claimed by an input of only
    // 54.
    EXPECT_TRUE(WebAssetFetcher::decodeImage(bitmapHeader(20000, 20000), {}).isNull());
    EXPECT_TRUE(WebAssetFetcher::decodeImage(QByteArray("BM") + QByteArray(52, '\0'), {}).isNull());
    EXPECT_TRUE(WebAssetFetcher::decodeImage(QByteArray(), {}).isNull());
}

}  // namespace
}  // namespace kestrova::demos
