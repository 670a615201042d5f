#pragma once
// The folder of the application's image assets (the application icon, which is
// also the logo, at "icon/icon-1024.png" below it).
#include <QString>

namespace kestrova::shell::uikit {

// `executableDir`/../share/kestrova/assets when the icon exists below it (an
// installed program, or one run from the build tree), else `fallback`.
QString resolveAssetsDir(const QString& executableDir, const QString& fallback);

// Decided once per process from the running program's folder; the fallback is the
// source tree's assets folder.
const QString& assetsDir();

}  // namespace kestrova::shell::uikit
