#pragma once
// Pictures and pages for the scraper's local test site.
#include "support/test_site.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <string>

namespace kestrova::demos::testing {

// A PNG of `size` whose first rows are noise, so it stays well over 800 bytes
// however small its picture is.
inline std::string noisyPng(QSize size, int seed = 1) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    quint32 state = 2463534242u + static_cast<quint32>(seed) * 7919u;
    const int rows = std::min(size.height(), 4);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < size.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            image.setPixel(x, y, state | 0xFF000000u);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

inline ve_test_http::ScriptedReply bytesReply(std::string body, std::string type, int status = 200) {
    auto reply = ve_test_http::ScriptedReply::text(status, std::move(body));
    reply.content_type = std::move(type);
    return reply;
}

// `n` bytes that start like a PNG.
inline std::string pngHeaded(std::size_t n) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.resize(n, 'x');
    return bytes;
}

inline std::string svgOf(std::size_t atLeast) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><!--";
    svg.append(atLeast, ' ');
    return svg + "--><rect width=\"10\" height=\"10\"/></svg>";
}

}  // namespace kestrova::demos::testing
