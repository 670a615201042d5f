/*
 * Looks a symbol name up in the icon table and renders its SVG resource into an image of one
 * colour. An unknown name or an unreadable drawing gives a transparent image and one logged
 * warning, so callers need no error path.
 */
#include "shell/uikit/icon_table.hpp"

#include <ve_core/log.hpp>

#include <QPainter>
#include <QSvgRenderer>

#include <mutex>
#include <set>
#include <string>

namespace kestrova::shell::uikit {
namespace {

// Names already warned about, so a list of a hundred rows with one bad name logs once.
void warnUnknownOnce(const QString& symbol) {
    // The lock covers the set, so rendering from several threads can share it.
    static std::mutex mutex;
    static std::set<QString> warned;
    std::lock_guard lock(mutex);
    if (!warned.insert(symbol).second) return;
    ve_core::log::logger("kestrova::shell::uikit").warn("no icon for the symbol name \"{}\"",
                                                        symbol.toStdString());
}

}  // namespace

std::optional<QString> iconPath(std::string_view symbol) {
    for (const IconEntry& entry : iconTable) {
        if (entry.symbol == symbol) {
            return QStringLiteral(":/qt/qml/Kestrova/UiKit/icons/") +
                   QString::fromUtf8(entry.file.data(), static_cast<qsizetype>(entry.file.size()));
        }
    }
    return std::nullopt;
}

QImage renderIcon(const QString& symbol, QSize size, const QColor& colour) {
    // At least one pixel each way, because a painter cannot work on an empty image.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and the early returns below hand this image out as
    // it is.
    image.fill(Qt::transparent);
    std::string utf8 = symbol.toStdString();
    auto path = iconPath(utf8);
    if (!path) {
        warnUnknownOnce(symbol);
        return image;
    }
    QSvgRenderer renderer(*path);
    if (!renderer.isValid()) {
        warnUnknownOnce(symbol);
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // Keep the drawing's coverage, take the colour from the caller.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the fill by the alpha already there, so empty pixels stay empty and
    // half-covered edges get half the colour.
    painter.fillRect(image.rect(), colour);
    return image;
}

}  // namespace kestrova::shell::uikit
