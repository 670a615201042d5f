/*
 * Builds a page script by putting the shared rules ahead of the named resource's text; if either
 * cannot be read, the script is just "null".
 */
#include "demos/web/page_script.hpp"

#include <QFile>

#include <optional>

namespace kestrova::demos {

namespace {

std::optional<QString> resourceText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

}  // namespace

QString pageScript(const QString& resource) {
    // Read once per process, and a failed read is kept too.
    static const std::optional<QString> rules = resourceText(QStringLiteral(":/kestrova/web-demo/page_rules.js"));
    const std::optional<QString> script = resourceText(resource);
    if (!rules || !script) return QStringLiteral("null");
    return *rules + QLatin1Char('\n') + *script;
}

}  // namespace kestrova::demos
