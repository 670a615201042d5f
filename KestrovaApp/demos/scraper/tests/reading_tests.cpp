#include "demos/scraper/asset_download.hpp"
#include "demos/scraper/page_reading.hpp"

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

const QUrl page(QStringLiteral("https://orbit.example/pricing"));

TEST(ReadScrapeResult, AnythingButAnObjectIsUnreadable) {
    for (const char* text : {"[1,2]", "{bad", "", "null", "\"text\"", "42", "{\"title\":\"a\"} trailing"}) {
        const auto r = readScrapeResult(QString::fromUtf8(text), page);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind, WebDemoErrorKind::writer) << text;
        EXPECT_EQ(r.error().text(), QStringLiteral("Couldn't read the page content")) << text;
    }
}

TEST(ReadScrapeResult, EachMemberOfTheWrongTypeTakesItsDefaultAlone) {
    struct Case {
        const char* json;
        QString title;
        QStringList copy;
        QColor bg;
        QColor accent;
        QString logo;
        QStringList images;
    };
    const QColor grey(0x55, 0x55, 0x55);
    const Case cases[] = {
        {R"j({"title":5,"copy":"x","bg":"transparent","images":[1,"u"]})j", "orbit.example", {}, Qt::black, grey, "",
         {"u"}},
        {R"j({})j", "orbit.example", {}, Qt::black, grey, "", {}},
        {R"j({"title":"","bg":"rgba(0, 0, 0, 0)","accent":"rgb(1, 2, 3)"})j", "orbit.example", {}, Qt::black,
         QColor(1, 2, 3), "", {}},
        {R"j({"title":"Orbit","copy":["a",null,"b"],"bg":"rgb(12, 34, 56)","logo":7,"images":{"0":"u"}})j", "Orbit",
         {"a", "b"}, QColor(12, 34, 56), grey, "", {}},
        {R"j({"title":["x"],"logo":"https://orbit.example/l.png","accent":"#ff000080"})j", "orbit.example", {},
         Qt::black, QColor(255, 0, 0, 128), "https://orbit.example/l.png", {}},
    };
    for (const Case& c : cases) {
        const auto r = readScrapeResult(QString::fromUtf8(c.json), page);
        ASSERT_TRUE(r.has_value()) << c.json;
        EXPECT_EQ(r->title, c.title) << c.json;
        EXPECT_EQ(r->host, QStringLiteral("orbit.example")) << c.json;
        EXPECT_EQ(r->copy, c.copy) << c.json;
        EXPECT_EQ(r->bg.rgba(), c.bg.rgba()) << c.json;
        EXPECT_EQ(r->accent.rgba(), c.accent.rgba()) << c.json;
        EXPECT_EQ(r->logo, c.logo) << c.json;
        EXPECT_EQ(r->images, c.images) << c.json;
    }
}

TEST(ReadScrapeResult, ListsAreCutWhateverTheScriptReturned) {
    QStringList copy, images;
    for (int i = 0; i < 60; ++i) copy << QStringLiteral("\"text %1\"").arg(i);
    for (int i = 0; i < 30; ++i) images << QStringLiteral("\"https://orbit.example/%1.png\"").arg(i);
    const QString json =
        QStringLiteral("{\"copy\":[%1],\"images\":[%2]}").arg(copy.join(QLatin1Char(',')), images.join(QLatin1Char(',')));
    const auto r = readScrapeResult(json, page);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->copy.size(), 40);
    EXPECT_EQ(r->copy.back(), QStringLiteral("text 39"));
    ASSERT_EQ(r->images.size(), 12);
    EXPECT_EQ(r->images.back(), QStringLiteral("https://orbit.example/11.png"));
}

TEST(ReadScrapeResult, TitleFallsBackToTheHostThenProduct) {
    EXPECT_EQ(readScrapeResult(QStringLiteral("{}"), QUrl(QStringLiteral("http://127.0.0.1:8080/")))->title,
              QStringLiteral("127.0.0.1"));
    const auto hostless = readScrapeResult(QStringLiteral("{}"), QUrl(QStringLiteral("about:blank")));
    EXPECT_EQ(hostless->title, QStringLiteral("Product"));
    EXPECT_EQ(hostless->host, QStringLiteral("about:blank"));
}

TEST(ReadScrapeResult, AnOversizedResultIsNotRead) {
    QString big = QStringLiteral("{\"title\":\"");
    big += QString(maxScrapeResultBytes, QLatin1Char('a'));
    big += QStringLiteral("\"}");
    EXPECT_FALSE(readScrapeResult(big, page).has_value());
}

TEST(ExtensionFor, TypeFirstThenAPlainPathExtensionElseImg) {
    struct Case {
        const char* type;
        const char* url;
        const char* ext;
    };
    const Case cases[] = {
        {"image/svg+xml", "https://a.example/x.png", "svg"},
        {"image/png", "https://a.example/x", "png"},
        {"image/webp", "https://a.example/x.gif", "webp"},
        {"image/jpeg", "https://a.example/x", "jpg"},
        {"image/jpg", "https://a.example/x", "jpg"},
        {"image/png+svg", "https://a.example/x", "svg"},   // svg is looked for first
        {"IMAGE/PNG", "https://a.example/x.gif", "gif"},   // the type is matched as written
        {"application/octet-stream", "https://a.example/x.gif", "gif"},
        {"application/octet-stream", "https://a.example/pic", "img"},
        {"", "https://a.example/p.verylongextension1", "img"},
        {"", "https://a.example/p.abcdefghij", "abcdefghij"},
        {"", "https://a.example/dir.png/pic", "img"},
        {"", "https://a.example/x.", "img"},
        {"", "https://a.example/x.p%2Fng", "img"},
        {"", "https://a.example/x.p%00g", "img"},
        {"", "https://a.example/x.%2E%2E", "img"},
        {"", "https://a.example/x.t%C3%BCf", "img"},
        {"", "https://a.example/x.GIF?size=2#f", "GIF"},
        {"", "data:image/png;base64,AAAA", "img"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extensionFor(QString::fromUtf8(c.type), QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.ext))
            << c.type << " " << c.url;
    }
}

TEST(LooksLikeImage, KnownPictureHeadsPassAndPagesDoNot) {
    struct Case {
        std::string bytes;
        bool image;
    };
    using namespace std::string_literals;
    std::string bmp = "BM"s + std::string(12, '\0') + "\x28\0\0\0"s;
    std::string bmpText = "BMW and friends: a text about cars";
    std::string lateSvg = std::string(1100, ' ') + "<svg></svg>";
    const Case cases[] = {
        {"\x89PNG\r\n\x1a\n rest", true},
        {"\x89PNG\r\n", false},
        {"\xFF\xD8\xFF\xE0 jfif", true},
        {"GIF89a....", true},
        {"GIF87a....", true},
        {"GIF90a....", false},
        {"RIFF\x10\0\0\0WEBPVP8 "s, true},
        {"RIFF\x10\0\0\0WAVEfmt "s, false},
        {bmp, true},
        {bmpText, false},
        {"\0\0\1\0\1\0\x20\x20"s, true},
        {"\0\0\1\0\0\0"s, false},
        {"II*\0rest"s, true},
        {"MM\0*rest"s, true},
        {"\0\0\0\x1c" "ftypavif rest"s, true},
        {"\0\0\0\x1c" "ftypheic rest"s, true},
        {"\0\0\0\x1c" "ftypisom rest"s, false},
        {"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", true},
        {"<SVG viewBox=\"0 0 1 1\"></SVG>", true},
        {lateSvg, false},
        {"<!doctype html><html><body><svg></svg></body></html>", false},
        {"<html><head><title>404</title></head></html>", false},
        {"", false},
        {"{\"error\":\"not found\"}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looksLikeImage(QByteArrayView(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()))), c.image)
            << c.bytes.substr(0, 40);
    }
}

}  // namespace
}  // namespace kestrova::demos
