// Arbitrary bytes as the page-reading script's result, as the head of a downloaded
// body, and as a content type with an address.
#include "demos/scraper/asset_type.hpp"
#include "demos/scraper/page_reading.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova::demos;
    const char* bytes = reinterpret_cast<const char*>(data);
    const QString text = QString::fromUtf8(bytes, static_cast<qsizetype>(size));
    const QUrl page(QStringLiteral("https://fuzz.test/page"));
    if (const auto reading = readScrapeResult(text, page)) {
        if (reading->title.isEmpty() || !reading->bg.isValid() || !reading->accent.isValid()) __builtin_trap();
        if (reading->copy.size() > maxCopyTexts || reading->images.size() > maxImageEntries) __builtin_trap();
    }
    (void)looksLikeImage(QByteArrayView(bytes, static_cast<qsizetype>(size)));
    // The first line is a content type, the rest an address.
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    const QString type = split < 0 ? text : text.left(split);
    const QUrl url(split < 0 ? QString() : text.mid(split + 1));
    const QString ext = extensionFor(type, url);
    if (ext.isEmpty() || ext.size() > 10) __builtin_trap();
    for (QChar c : ext) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!plain) __builtin_trap();
    }
    return 0;
}
