/*
 * Turns a web page failure into a readable sentence. Only loadFailed uses the detail, falling back
 * to a fixed text when it is empty; the other kinds ignore it.
 */
#include "demos/webpage/web_page_error.hpp"

namespace kestrova::demos {

QString WebPageError::text() const {
    switch (kind) {
    case WebPageErrorKind::loadFailed:
        return detail.isEmpty() ? QStringLiteral("The page failed to load") : detail;
    case WebPageErrorKind::timedOut:
        return QStringLiteral("The page did not finish loading in time");
    case WebPageErrorKind::documentTooLarge:
        return QStringLiteral("The page document is too large");
    case WebPageErrorKind::scriptFailed:
        return QStringLiteral("The page script failed");
    case WebPageErrorKind::snapshotFailed:
        return QStringLiteral("Could not capture the page");
    case WebPageErrorKind::unavailable:
        return QStringLiteral("Web pages cannot be rendered on this system");
    }
    // Reached only when kind holds a value that no case names.
    return QStringLiteral("The page failed to load");
}

}  // namespace kestrova::demos
