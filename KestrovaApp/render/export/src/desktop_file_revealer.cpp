/*
 * Shows a finished file to the user in the desktop's file manager. reveal() first asks the file
 * manager over the session bus to show the file itself. If that fails, it opens the containing
 * folder instead, and if that fails too it only logs a warning.
 */
#include "render/export/export_seams.hpp"

#include "ve_core/log.hpp"
#include "ve_core/url_opener.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

namespace kestrova::render {
namespace {

bool showItemsOnBus(const QString& fileUri) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{fileUri} << QString();
    // Blocks the calling thread for up to 2000 ms. A timeout or an error reply returns false,
    // which leads reveal() to the folder.
    QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

// An empty `busCall` selects the real bus call.
DesktopFileRevealer::DesktopFileRevealer(BusCall busCall)
    : busCall_(busCall ? std::move(busCall) : BusCall(showItemsOnBus)) {}

void DesktopFileRevealer::reveal(const QString& path) {
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    if (busCall_(uri)) return;
    const QString folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath()).toString(QUrl::FullyEncoded);
    auto opened = ve_core::open_url(folder.toStdString());
    if (!opened.has_value()) {
        ve_core::log::logger("kestrova::render::export").warn("[export] cannot show the file: {}", opened.error());
    }
}

}  // namespace kestrova::render
