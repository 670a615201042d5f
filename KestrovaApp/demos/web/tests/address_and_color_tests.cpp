/*
 * Pins down with tables which typed addresses normalize() takes and in what form, which CSS
 * colours colorFromCss() takes, and when contrastColor() picks black or white. One more test
 * checks that an address refused by capture() leaves the controller unchanged apart from its
 * error. Each check in the tables prints its input or colour, so a failure names its row.
 */
#include "demos/web/css_color.hpp"
#include "demos/web/web_address.hpp"
#include "demos/web/web_demo_controller.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kestrova::demos {
namespace {

TEST(Normalize, TypedAddresses) {
    struct Case {
        const char* typed;
        std::optional<const char*> url;  // expected text, none when refused
        const char* host;
    };
    const Case cases[] = {
        {"example.com/x", "https://example.com/x", "example.com"},
        {"  HTTPS://Example.com ", "https://example.com", "example.com"},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a", "127.0.0.1"},
        {"httpbin.org", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"  \n", std::nullopt, ""},
        {"httpx://a.b", std::nullopt, ""},
        {"ftp.example.com", "https://ftp.example.com", "ftp.example.com"},
        {"https://", std::nullopt, ""},
        {"exa mple.com", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto url = normalize(QString::fromUtf8(c.typed));
        // An ASSERT, because the lines below dereference both optionals. A mismatch ends the whole
        // test, so later rows are not tried.
        ASSERT_EQ(url.has_value(), c.url.has_value()) << c.typed;
        if (!url) continue;
        EXPECT_EQ(url->toString(), QString::fromUtf8(*c.url)) << c.typed;
        EXPECT_EQ(url->host(), QString::fromUtf8(c.host)) << c.typed;
    }
}

TEST(Normalize, AnUnusableAddressOnlySetsTheError) {
    WebDemoController controller;
    for (const char* typed : {"", "  \n", "httpbin.org"}) {
        controller.setUrlText(QString::fromUtf8(typed));
        // Read before the call: an unchanged id afterwards shows that no new operation was begun.
        const QUuid op = controller.op();
        controller.capture();
        EXPECT_EQ(controller.error(), QStringLiteral("Enter a valid website URL (e.g. https://kestrova.app)"));
        EXPECT_FALSE(controller.isCapturing());
        EXPECT_EQ(controller.status(), QString());
        EXPECT_EQ(controller.progress(), 0.0);
        EXPECT_EQ(controller.op(), op);
    }
}

TEST(CssColor, PageColours) {
    struct Case {
        const char* text;
        std::optional<QColor> colour;
    };
    // Alpha has a lower bound: 0.04 gives no colour, 0.05 does. Channels are clamped, so 300 and
    // -5 become 255 and 0. Empty parts are skipped, an unreadable fourth part leaves the colour
    // opaque, and a channel that is not finite refuses the whole text. Eight hex digits carry
    // alpha last, so 80 gives 128, unlike the #AARRGGBB order QColor itself reads.
    const Case cases[] = {
        {"rgba(0, 0, 0, 0)", std::nullopt},
        {" RGB(255, 255, 255) ", QColor(255, 255, 255)},
        {"#1A2B3C", QColor(26, 43, 60)},
        {"#1A2B3C80", QColor(26, 43, 60, 128)},
        {"#fff", std::nullopt},
        {"rgba(10,20,30,0.5)", QColor::fromRgbF(10 / 255.f, 20 / 255.f, 30 / 255.f, 0.5f)},
        {"rgba(1,2,3,0.04)", std::nullopt},
        {"rgba(1,2,3,0.05)", QColor::fromRgbF(1 / 255.f, 2 / 255.f, 3 / 255.f, 0.05f)},
        {"rgb(10,20)", std::nullopt},
        {"hsl(10, 20%, 30%)", std::nullopt},
        {"rgb(10,,20,30)", QColor(10, 20, 30)},
        {"rgb(10,20,30,x)", QColor(10, 20, 30)},
        {"rgb(nan,20,30)", std::nullopt},
        {"rgb(1e400,20,30)", std::nullopt},
        {"rgb(300,-5,30)", QColor(255, 0, 30)},
        {"rgb(10,20,30", std::nullopt},
        {"red", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto colour = colorFromCss(QString::fromUtf8(c.text));
        ASSERT_EQ(colour.has_value(), c.colour.has_value()) << c.text;
        if (!colour) continue;
        EXPECT_EQ(colour->rgba(), c.colour->rgba()) << c.text;
        // QColor stores alpha as a 16-bit integer, so a value such as 0.05 does not come back
        // exactly and needs a tolerance.
        EXPECT_NEAR(colour->alphaF(), c.colour->alphaF(), 0.002) << c.text;
    }
}

TEST(CssColor, ContrastColours) {
    struct Case {
        QColor bg;
        QColor text;
    };
    // Mid grey 127 still gets white text. The invalid colour gets white too, which card() relies
    // on for its button label when a brand has no accent.
    const Case cases[] = {
        {QColor(0, 0, 0), Qt::white},
        {QColor(255, 255, 255), Qt::black},
        {QColor(12, 34, 56), Qt::white},
        {QColor(200, 200, 0), Qt::black},
        {QColor(127, 127, 127), Qt::white},
        {QColor(), Qt::white},
    };
    for (const Case& c : cases) EXPECT_EQ(contrastColor(c.bg), c.text) << c.bg.name().toStdString();
}

}  // namespace
}  // namespace kestrova::demos
