// Arbitrary bytes as the brand script's result and as a computed page colour.
#include "demos/web/css_color.hpp"
#include "demos/web/web_brand.hpp"

#include <cstddef>
#include <cstdint>

// Gives the same text to colorFromCss and parseBrand and traps when a result breaks a rule. A
// refused colour is fine, but parseBrand must supply a title and valid colours for any input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova::demos;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto colour = colorFromCss(text)) {
        if (!colour->isValid() || colour->alphaF() < 0.0f || colour->alphaF() > 1.0f) __builtin_trap();
        (void)contrastColor(*colour);
    }
    const WebBrand brand = parseBrand(text, QStringLiteral("fuzz.test"));
    if (brand.title.isEmpty() || !brand.bg.isValid() || !brand.accent.isValid()) __builtin_trap();
    const QString scheme = brand.logoAddress.scheme();
    // An address without a scheme, such as "logo.png", traps too, as its empty scheme matches none
    // of the three.
    if (!brand.logoAddress.isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("data")) {
        __builtin_trap();
    }
    return 0;
}
