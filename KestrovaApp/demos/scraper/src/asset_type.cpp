/*
 * Decides from the first bytes whether a body is a picture, and from the declared type or the
 * address what extension its file gets. The two answers are independent: the extension never looks
 * at the bytes, and the signature check never looks at the type. Binary signatures are compared
 * first at fixed offsets, and the text search for SVG runs only when none of them matched.
 */
#include "demos/scraper/asset_type.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::demos {

namespace {

// Input shorter than the head yields a shorter piece that compares unequal, so callers need no
// length check.
bool startsWith(std::string_view bytes, std::string_view head) { return bytes.substr(0, head.size()) == head; }

// The caller must make sure that at + 4 bytes exist, as indexing is unchecked. Bytes 28 00 00 00
// (hex) give 40; the unsigned cast keeps bytes from 0x80 up from being sign-extended.
std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return v;
}

std::string lowered(std::string_view bytes) {
    std::string out(bytes);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// SVG markup: an <svg element within the first KiB of something that is not an
// HTML page (an error page may well carry an inline icon).
bool looksLikeSvg(std::string_view bytes) {
    // The tag must lie wholly within these 1024 bytes; shorter input is simply used whole.
    const std::string head = lowered(bytes.substr(0, 1024));
    if (head.find("<svg") == std::string::npos) return false;
    return head.find("<html") == std::string::npos && head.find("<!doctype html") == std::string::npos &&
           head.find("<body") == std::string::npos;
}

}  // namespace

QString extensionFor(const QString& contentType, const QUrl& url) {
    // The order settles a type that contains several of the words; matching is case-sensitive, so
    // "image/PNG" falls through to the address.
    if (contentType.contains(QLatin1String("svg"))) return QStringLiteral("svg");
    if (contentType.contains(QLatin1String("png"))) return QStringLiteral("png");
    if (contentType.contains(QLatin1String("webp"))) return QStringLiteral("webp");
    if (contentType.contains(QLatin1String("jpeg")) || contentType.contains(QLatin1String("jpg"))) {
        return QStringLiteral("jpg");
    }
    // Only plain letters and digits reach the file name: no separator, dot or
    // control character can come from the address.
    const QString path = url.path(QUrl::FullyDecoded);
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        // "a.tar.gz" gives "gz" and "Logo.PNG" keeps its capitals; "photo." gives an empty text,
        // which is refused below and ends as "img".
        const QString ext = name.mid(dot + 1);
        const bool plain = !ext.isEmpty() && ext.size() <= 10 && std::all_of(ext.begin(), ext.end(), [](QChar c) {
            const char16_t u = c.unicode();
            return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        });
        if (plain) return ext;
    }
    return QStringLiteral("img");
}

bool looksLikeImage(QByteArrayView view) {
    const std::string_view b(view.data(), static_cast<std::size_t>(view.size()));
    if (startsWith(b, "\x89PNG\r\n\x1a\n")) return true;
    if (startsWith(b, "\xFF\xD8\xFF")) return true;
    if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return true;
    // RIFF also holds other formats such as WAV, so the form name at offset 8 decides; bytes 4 to
    // 7 are a length.
    if (b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return true;
    // "BM" alone could begin ordinary text, so the header size is checked too; 18 is offset 14
    // plus the four bytes read there.
    if (b.size() >= 18 && startsWith(b, "BM")) {
        // The size of the header that follows the file header names a known layout.
        static constexpr std::array<std::uint32_t, 7> headers{12, 40, 52, 56, 64, 108, 124};
        const std::uint32_t size = littleEndian32(b, 14);
        if (std::find(headers.begin(), headers.end(), size) != headers.end()) return true;
    }
    // The explicit length is needed because the signature starts with a zero byte, where a plain
    // literal would end. Bytes 4 and 5 count the images, and zero is refused.
    if (b.size() >= 6 && startsWith(b, std::string_view("\0\0\1\0", 4)) && (b[4] != 0 || b[5] != 0)) return true;
    if (startsWith(b, std::string_view("II*\0", 4)) || startsWith(b, std::string_view("MM\0*", 4))) return true;
    // The first four bytes are the box size, so the marker sits at 4 and the major brand at 8.
    // Another brand, such as "isom" for video, does not match.
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
        static constexpr std::array<std::string_view, 10> brands{"avif", "avis", "heic", "heix", "heim",
                                                                 "heis", "hevc", "hevx", "mif1", "msf1"};
        if (std::find(brands.begin(), brands.end(), b.substr(8, 4)) != brands.end()) return true;
    }
    return looksLikeSvg(b);
}

}  // namespace kestrova::demos
