#include "demos/scraper/asset_download.hpp"
#include "support_site.hpp"
#include "ve_test_http/fake_server.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::demos {
namespace {

using namespace std::chrono_literals;
using testing::bytesReply;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

std::size_t downloadsSeen(const FakeServer& server, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
}

TEST(DownloadAsset, RoutesGiveAFileOnlyForPicturesWithinBounds) {
    FakeServer site;
    FakeServer other;
    other.always("GET", "/moved.png", bytesReply(testing::noisyPng({300, 200}), "image/png"));
    const std::string gif = "GIF89a" + std::string(2000, '\x01');
    const std::string html2k = "<!doctype html><html><body>" + std::string(2048, 'x') + "</body></html>";
    site.always("GET", "/800", bytesReply(testing::pngHeaded(800), "image/png"));
    site.always("GET", "/801", bytesReply(testing::pngHeaded(801), "image/png"));
    site.always("GET", "/logo", bytesReply(testing::svgOf(900), "image/svg+xml"));
    site.always("GET", "/photo", bytesReply("\xFF\xD8\xFF\xE0" + std::string(1000, 'j'), "image/jpeg"));
    site.always("GET", "/x.gif", bytesReply(gif, "application/octet-stream"));
    site.always("GET", "/pic", bytesReply(testing::noisyPng({300, 200}), "application/octet-stream"));
    site.always("GET", "/p.verylongextension1", bytesReply(testing::noisyPng({300, 200}), "application/octet-stream"));
    site.always("GET", "/missing.png", bytesReply(html2k, "text/html", 404));
    site.always("GET", "/fake.png", bytesReply(html2k, "text/html"));
    site.always("GET", "/to-file", ScriptedReply::text(302, "").with_header("Location", "file:///etc/hostname"));
    site.always("GET", "/to-other",
                ScriptedReply::text(302, "").with_header("Location", other.base_url() + "/moved.png"));
    for (int i = 0; i < 6; ++i) {
        site.always("GET", "/hop" + std::to_string(i),
                    ScriptedReply::text(302, "").with_header("Location", "/hop" + std::to_string(i + 1)));
    }
    site.always("GET", "/hop6", bytesReply(testing::noisyPng({300, 200}), "image/png"));
    auto declared = bytesReply(testing::pngHeaded(1000), "image/png");
    declared.declared_length = std::size_t{30} << 20;
    site.always("GET", "/huge-declared", declared);
    auto chunked = bytesReply(testing::pngHeaded(std::size_t{30} << 20), "image/png");
    chunked.chunked = true;
    chunked.piece_size = 1 << 16;
    site.always("GET", "/huge-chunked", chunked);
    site.always("GET", "/stall", ScriptedReply::stalled());
    auto slow = bytesReply(testing::pngHeaded(5000), "image/png");
    slow.hold_after = 1000;
    site.always("GET", "/slow-body", slow);

    struct Case {
        std::string address;  // relative to the site, or absolute
        const char* file;     // nullptr: nothing is written
    };
    const Case cases[] = {
        {"/800", nullptr},
        {"/801", "a.png"},
        {"/logo", "a.svg"},
        {"/photo", "a.jpg"},
        {"/x.gif", "a.gif"},
        {"/pic", "a.img"},
        {"/p.verylongextension1", "a.img"},
        {"/missing.png", nullptr},
        {"/fake.png", nullptr},
        {"/to-file", nullptr},
        {"/to-other", "a.png"},
        {"/hop1", "a.png"},  // five redirects
        {"/hop0", nullptr},  // six
        {"/huge-declared", nullptr},
        {"/huge-chunked", nullptr},
        {"/stall", nullptr},
        {"/slow-body", nullptr},
        {"file:///etc/hostname", nullptr},
        {"ftp://127.0.0.1/x.png", nullptr},
        {"http://user:secret@127.0.0.1:1/x.png", nullptr},
    };
    DownloadLimits limits;
    limits.timeout = 1s;
    for (const Case& c : cases) {
        QTemporaryDir folder;
        const std::string address = c.address.starts_with('/') ? site.base_url() + c.address : c.address;
        const auto file = downloadAsset(QUrl(QString::fromStdString(address)), folder.path().toStdString(),
                                        QStringLiteral("a"), limits);
        const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        if (c.file == nullptr) {
            EXPECT_FALSE(file.has_value()) << c.address;
            EXPECT_TRUE(left.isEmpty()) << c.address << ": " << left.join(' ').toStdString();
        } else {
            ASSERT_TRUE(file.has_value()) << c.address << ": " << file.error().toStdString();
            EXPECT_EQ(file->filename().string(), c.file) << c.address;
            EXPECT_EQ(left, QStringList{QString::fromLatin1(c.file)}) << c.address;
        }
    }
    EXPECT_EQ(downloadsSeen(site, "/hop6"), 1u);  // only the five-hop chain got there
    for (const auto& r : site.requests()) EXPECT_FALSE(r.header("Cookie").has_value()) << r.path;
}

TEST(DownloadAsset, ADataAddressIsDecodedInPlaceWithinItsBound) {
    const std::string png = testing::noisyPng({300, 200});
    const QString address = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray::fromStdString(png).toBase64());
    QTemporaryDir folder;
    auto file = downloadAsset(QUrl(address), folder.path().toStdString(), QStringLiteral("logo"));
    ASSERT_TRUE(file.has_value()) << file.error().toStdString();
    EXPECT_EQ(file->filename().string(), "logo.png");
    QFile written(QString::fromStdString(file->string()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), png);

    DownloadLimits small;
    small.maxDataAddressBytes = 1000;
    EXPECT_FALSE(downloadAsset(QUrl(address), folder.path().toStdString(), QStringLiteral("big"), small).has_value());
}

TEST(DownloadAsset, AMissingFolderFailsWithoutWritingElsewhere) {
    FakeServer site;
    site.always("GET", "/a.png", bytesReply(testing::noisyPng({300, 200}), "image/png"));
    QTemporaryDir root;
    const std::filesystem::path missing = std::filesystem::path(root.path().toStdString()) / "gone";
    EXPECT_FALSE(downloadAsset(QUrl(QString::fromStdString(site.base_url() + "/a.png")), missing, QStringLiteral("img-0"))
                     .has_value());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace kestrova::demos
