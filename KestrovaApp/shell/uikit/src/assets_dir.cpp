/*
 * Finds the assets folder once per process: the one installed next to the executable's folder if
 * its icon file exists, otherwise the fallback path built in at compile time.
 */
#include "shell/uikit/assets_dir.hpp"

#include "kestrova_paths.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kestrova::shell::uikit {

QString resolveAssetsDir(const QString& executableDir, const QString& fallback) {
    if (!executableDir.isEmpty()) {
        QString installed = QDir::cleanPath(executableDir + QStringLiteral("/../share/kestrova/assets"));
        if (QFileInfo(installed + QStringLiteral("/icon/icon-1024.png")).isFile()) return installed;
    }
    return fallback;
}

const QString& assetsDir() {
    // Without an application object the folder passed is empty, which selects the fallback, and
    // the static keeps that first answer.
    static const QString dir = resolveAssetsDir(
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString(),
        QString::fromUtf8(KESTROVA_SOURCE_ASSETS_DIR));
    return dir;
}

}  // namespace kestrova::shell::uikit
