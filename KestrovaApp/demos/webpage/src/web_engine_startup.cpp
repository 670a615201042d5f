#include "demos/webpage/web_engine_startup.hpp"

#include "ve_core/log.hpp"

#include <QByteArray>
#include <QCoreApplication>

#include <unistd.h>

namespace kestrova::demos {

void prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // A page that is never mapped counts as hidden; without these the engine slows
    // its timers and animation frames and a recording would freeze.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* flag : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                             "--disable-backgrounding-occluded-windows"}) {
        const QByteArray f(flag);
        if (flags.split(' ').contains(f)) continue;
        if (!flags.isEmpty()) flags += ' ';
        flags += f;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);

    // The engine refuses to start sandboxed as root; the request policy of each page
    // still applies.
    if (::geteuid() == 0 && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "1") {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        ve_core::log::logger("kestrova::demos::webpage").warn("running as root: web page sandbox disabled");
    }
}

}  // namespace kestrova::demos
