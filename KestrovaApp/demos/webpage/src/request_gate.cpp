/*
 * Decides from a URL, and for local files a folder, whether a page may make a request. URLs with
 * the data, blob and about schemes pass under either policy; the rest must have a scheme the
 * policy accepts.
 */
#include "demos/webpage/request_gate.hpp"

#include <QFileInfo>

namespace kestrova::demos {

namespace {

bool inside(const QString& path, const QString& folder) {
    // canonicalFilePath() gives an empty string for a file that does not exist, so such a request
    // is refused here.
    if (folder.isEmpty() || path.isEmpty()) return false;
    // The closing slash keeps siblings out: for folder /a/b the prefix is /a/b/, which /a/b/x
    // matches and /a/bc/x does not.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

}  // namespace

bool requestAllowed(RequestPolicy policy, const QUrl& url, const QString& folder) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") || scheme == QLatin1String("about")) {
        return true;
    }
    switch (policy) {
    case RequestPolicy::localOnly:
        if (scheme != QLatin1String("file") || !url.host().isEmpty()) return false;
        // Symbolic links resolved: a link in the folder may point anywhere.
        return inside(QFileInfo(url.toLocalFile()).canonicalFilePath(), folder);
    case RequestPolicy::webOnly:
        return scheme == QLatin1String("http") || scheme == QLatin1String("https");
    }
    return false;
}

}  // namespace kestrova::demos
