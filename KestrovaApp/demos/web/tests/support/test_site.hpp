#pragma once
// A local site for capture tests: pages written by the test, served on 127.0.0.1.
#include "ve_test_http/fake_server.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <string>

namespace kestrova::demos::testing {

// Band i of a banded page.
inline QColor bandColour(int i) {
    static const QColor colours[] = {{230, 25, 75},  {60, 180, 75},  {255, 225, 25}, {0, 130, 200},
                                     {245, 130, 48}, {145, 30, 180}, {70, 240, 240}, {240, 50, 230},
                                     {210, 245, 60}, {250, 190, 212}, {0, 128, 128}, {220, 190, 255},
                                     {170, 110, 40}};
    return colours[i % 13];
}

// A body `height` pixels high, painted in 800-pixel bands.
inline std::string bandedPage(int height) {
    std::string html = "<!doctype html><html><head><title>Bands</title><style>html,body{margin:0;padding:0}"
                       "div{width:100%}</style></head><body style=\"height:" +
                       std::to_string(height) + "px;overflow:hidden\">";
    for (int top = 0, i = 0; top < height; top += 800, ++i) {
        const int h = std::min(800, height - top);
        html += "<div style=\"height:" + std::to_string(h) + "px;background:" +
                bandColour(i).name().toStdString() + "\"></div>";
    }
    return html + "</body></html>";
}

inline std::string png(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

inline ve_test_http::ScriptedReply htmlReply(std::string html, int status = 200) {
    auto reply = ve_test_http::ScriptedReply::text(status, std::move(html));
    reply.content_type = "text/html; charset=utf-8";
    return reply;
}

// Every other request (the engine asks for an icon) gets an empty 404.
inline void serveNothingElse(ve_test_http::FakeServer& server) {
    server.always("GET", "/", ve_test_http::ScriptedReply::text(404, ""), ve_test_http::Match::Prefix);
}

}  // namespace kestrova::demos::testing
