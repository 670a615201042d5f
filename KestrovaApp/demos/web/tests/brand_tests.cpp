/*
 * Gives the brand parser JSON, malformed text and no text at all, and compares the resulting
 * fields with expected values. Fields fall back one by one, so a bad value in one does not discard
 * the others: the title becomes the name passed in, the tagline empty, the background black, the
 * accent grey and the logo address empty. A second test covers the name derived from a page
 * address.
 */
#include "demos/web/web_brand.hpp"

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

const QColor grey(0x55, 0x55, 0x55);

TEST(ParseBrand, ScriptResults) {
    struct Case {
        std::optional<QString> result;
        QString title;
        QString tagline;
        QColor bg;
        QColor accent;
        QString logo;  // the address to fetch, empty for none
    };
    // This is valid JSON of 1,048,588 characters, 12 more than 1024 × 1024, so falling back to the
    // default title means the length was refused, not the syntax.
    const QString big = QStringLiteral("{\"title\":\"") + QString(1024 * 1024, QLatin1Char('x')) + QStringLiteral("\"}");
    // A fully transparent background counts as no colour: rgba(0, 0, 0, 0) must give opaque black,
    // and the rgba() comparison below includes alpha.
    const Case cases[] = {
        {std::nullopt, "site.test", "", Qt::black, grey, ""},
        {QStringLiteral("[1,2]"), "site.test", "", Qt::black, grey, ""},
        {QStringLiteral("{bad"), "site.test", "", Qt::black, grey, ""},
        {QString::fromUtf8(R"j({"title":"","tagline":5,"bg":"rgb(255,255,255)","accent":null,"logo":"/l.png"})j"),
         "site.test", "", Qt::white, grey, ""},
        {QString::fromUtf8(R"j({"title":"Acme","tagline":"Rockets","bg":"rgb(12, 34, 56)","accent":"#FF0000",)j"
                        R"j("logo":"https://site.test/logo.png"})j"),
         "Acme", "Rockets", QColor(12, 34, 56), QColor(255, 0, 0), "https://site.test/logo.png"},
        {QString::fromUtf8(R"j({"title":["x"],"tagline":null,"bg":"rgba(0, 0, 0, 0)","accent":7,"logo":"file:///etc/hostname"})j"),
         "site.test", "", Qt::black, grey, ""},
        {QString::fromUtf8(R"j({"logo":"ftp://site.test/l.png"})j"), "site.test", "", Qt::black, grey, ""},
        {QString::fromUtf8(R"j({"logo":"data:image/png;base64,AAAA"})j"), "site.test", "", Qt::black, grey,
         "data:image/png;base64,AAAA"},
        {QString::fromUtf8(R"j({"logo":"https:///nohost.png"})j"), "site.test", "", Qt::black, grey, ""},
        {big, "site.test", "", Qt::black, grey, ""},
        {QStringLiteral("\"just text\""), "site.test", "", Qt::black, grey, ""},
    };
    for (const Case& c : cases) {
        const WebBrand brand = parseBrand(c.result, QStringLiteral("site.test"));
        // Cut to 80 characters so that a failure in the oversized case stays readable.
        const std::string what = c.result ? c.result->left(80).toStdString() : "none";
        EXPECT_EQ(brand.title, c.title) << what;
        EXPECT_EQ(brand.tagline, c.tagline) << what;
        EXPECT_EQ(brand.bg.rgba(), c.bg.rgba()) << what;
        EXPECT_EQ(brand.accent.rgba(), c.accent.rgba()) << what;
        EXPECT_EQ(brand.logoAddress.toString(), c.logo) << what;
        // Parsing records only the address of the logo; the picture itself is still empty at this
        // point.
        EXPECT_TRUE(brand.logo.isNull()) << what;
    }
}

TEST(ParseBrand, FallbackTitles) {
    EXPECT_EQ(brandFallbackTitle(QUrl(QStringLiteral("https://site.test/a"))), QStringLiteral("site.test"));
    // A file address has no host, so the fixed name is used.
    EXPECT_EQ(brandFallbackTitle(QUrl(QStringLiteral("file:///x"))), QStringLiteral("Product"));
    EXPECT_EQ(brandFallbackTitle(QUrl()), QStringLiteral("Product"));
}

}  // namespace
}  // namespace kestrova::demos
