/*
 * Turns typed text into an http or https URL with a host, or nullopt.
 */
#include "demos/web/web_address.hpp"

namespace kestrova::demos {

std::optional<QUrl> normalize(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QString full = text.toLower().startsWith(QLatin1String("http")) ? text : QStringLiteral("https://") + text;
    const QUrl url(full, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    return url;
}

QString invalidAddressText() { return QStringLiteral("Enter a valid website URL (e.g. https://kestrova.app)"); }

}  // namespace kestrova::demos
