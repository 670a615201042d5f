#pragma once
// What a downloaded body is: whether it is a picture at all, and the extension its
// file gets. Both read outside input and never fail.
#include <QByteArrayView>
#include <QString>
#include <QUrl>

namespace kestrova::demos {

// The file name's extension: from the content type ("svg", "png", "webp", then
// "jpeg"/"jpg", looked for as written), else the address path's extension when it is
// 1 to 10 ASCII letters or digits, else "img".
QString extensionFor(const QString& contentType, const QUrl& url);

// Whether `bytes` begin like a picture: PNG, JPEG, GIF, WebP, BMP, ICO, TIFF, an
// ISO image brand (AVIF, HEIC), or SVG markup within the first KiB.
bool looksLikeImage(QByteArrayView bytes);

}  // namespace kestrova::demos
